/*
 * Checks without a server how the read-only guard classifies SQL text and how finished results are
 * marked read only. Three groups of cases feed one parameterized test, which scans each text and
 * classifies it as a whole, so a single refused statement refuses everything around it. The last
 * test builds a result by hand and passes it through mark_results_read_only.
 */
#include <gtest/gtest.h>

#include "database/read_only_guard.hpp"

namespace sorvel::database {
namespace {

struct GuardCase {
    const char* text;
    ReadOnlyClass outcome;
};

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, Classifies) { EXPECT_EQ(classify_statements(sql_text::scan_sql(GetParam().text)), GetParam().outcome) << GetParam().text; }

using enum ReadOnlyClass;

// Starting or ending a transaction is accepted only as the whole text: BEGIN; SELECT 1 is refused
// although each part would pass alone. The accepted spellings are narrower than PostgreSQL's own,
// so END passes while END WORK is refused.
INSTANTIATE_TEST_SUITE_P(
    TransactionControl, Guard,
    ::testing::Values(
        GuardCase{"begin", transaction_start}, GuardCase{"BEGIN WORK;", transaction_start},
        GuardCase{"Begin Transaction READ only", transaction_start}, GuardCase{"START TRANSACTION", transaction_start},
        GuardCase{"start transaction read only;", transaction_start},
        GuardCase{"BEGIN ISOLATION LEVEL SERIALIZABLE", refused}, GuardCase{"BEGIN READ WRITE", refused},
        GuardCase{"START WORK", refused}, GuardCase{"BEGIN; SELECT 1", refused},
        GuardCase{"commit", transaction_end}, GuardCase{"END", transaction_end}, GuardCase{"abort;", transaction_end},
        GuardCase{"rollback work", transaction_end}, GuardCase{"COMMIT TRANSACTION", transaction_end},
        GuardCase{"ROLLBACK TO SAVEPOINT a", refused}, GuardCase{"END WORK", refused},
        GuardCase{"ABORT TRANSACTION", refused}, GuardCase{"COMMIT AND CHAIN", refused},
        GuardCase{"SELECT 1; COMMIT", refused}));

// A writing keyword counts only as a bare word, so insert_date, "update" and 'delete' do not
// refuse a read. Empty statements after a semicolon are ignored.
INSTANTIATE_TEST_SUITE_P(
    Reads, Guard,
    ::testing::Values(
        GuardCase{"SELECT 1; SELECT 2", plain_reads}, GuardCase{"select insert_date from t", plain_reads},
        GuardCase{"SHOW search_path", plain_reads}, GuardCase{"TABLE t", plain_reads},
        GuardCase{"VALUES (1), (2)", plain_reads}, GuardCase{"EXPLAIN SELECT * FROM t", plain_reads},
        GuardCase{"WITH x AS (SELECT 1) SELECT * FROM x", plain_reads},
        GuardCase{"select \"update\" from t", plain_reads}, GuardCase{"select 'delete' from t", plain_reads},
        GuardCase{"SELECT 1;;", plain_reads}));

// Text without any statement is refused, not treated as a read. The check goes by words and not by
// meaning: a bare update is refused even where a column name would stand, set_config is refused in
// any quoting tried here, and a dollar quote is refused even in a harmless SELECT.
INSTANTIATE_TEST_SUITE_P(
    Refused, Guard,
    ::testing::Values(
        GuardCase{"", refused}, GuardCase{";", refused}, GuardCase{"-- only a comment", refused},
        GuardCase{"select update from t", refused}, GuardCase{"SELECT * FROM t FOR UPDATE", refused},
        GuardCase{"select set_config('a', 'b', false)", refused},
        GuardCase{"select \"SET_CONFIG\"('a', 'b', false)", refused},
        GuardCase{"select \"\"\"set_config\"\"\"('a', 'b', false)", refused},
        GuardCase{"EXPLAIN ANALYZE DELETE FROM t", refused},
        GuardCase{"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", refused},
        GuardCase{"SET search_path = x", refused}, GuardCase{"INSERT INTO t VALUES (1)", refused},
        GuardCase{"select $$x$$", refused}, GuardCase{"SELECT a INTO b FROM t", refused},
        GuardCase{"CALL p()", refused}, GuardCase{"select 1; drop table t", refused}));

TEST(MarkReadOnly, ReasonsAndEditParts) {
    grid::QueryResult result;
    grid::StatementResult paged;
    paged.columns = {{"a", 23}};
    paged.page = grid::ResultPage{};
    paged.edit = grid::ResultEditInfo{};
    grid::StatementResult plain;
    plain.columns = {{"a", 0}};
    grid::StatementResult tag_only;
    grid::StatementResult limited;
    limited.columns = {{"a", 0}};
    limited.read_only_reason = "The display limit.";
    limited.edit = grid::ResultEditInfo{};
    result.statements = {paged, plain, tag_only, limited};
    result.duration_ms = 3;
    // The four results cover a paged one, an ordinary one, one without columns, which gets no
    // reason, and one that already has a reason. The existing reason is kept, but its edit part
    // must still become read only.
    mark_results_read_only(result);
    EXPECT_EQ(result.statements[0].read_only_reason, std::string(read_only_paged_reason));
    EXPECT_TRUE(result.statements[0].edit->read_only);
    EXPECT_EQ(result.statements[1].read_only_reason, std::string(read_only_reason));
    EXPECT_FALSE(result.statements[2].read_only_reason);
    EXPECT_EQ(result.statements[3].read_only_reason, "The display limit.");
    EXPECT_TRUE(result.statements[3].edit->read_only);
    EXPECT_EQ(result.duration_ms, 3);
}

}  // namespace
}  // namespace sorvel::database
