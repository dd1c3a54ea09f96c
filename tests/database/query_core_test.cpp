// The execution core against the PostgreSQL fixture: paging form, ordinary
// form, editability, display limits, the read-only guard, a failed COMMIT and
// the round trips of a one-statement run.

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "database/backend_state.hpp"
#include "database/query.hpp"
#include "database/read_only_guard.hpp"
#include "database_test_support.hpp"
#include "../postgres/direct_relay.hpp"
#include "grid/display_rows.hpp"
#include "grid/inspection.hpp"

namespace sorvel::database {
namespace {

using testing::run_on;
using testing::scalar;

// Tests send text through run and check the outcome from up to three sides: the returned result,
// what the console retained, and the server itself, asked through session.sql for the session's
// own state or through session.control for what was committed.
class QueryCore : public testing::FixtureConsoleTest {
protected:
    // Runs once for the suite, so the tests share these tables: core_items is only read, while
    // tests that count rows in core_runs empty it first. The 10,000 rows exceed both the 500-row
    // page and the 5,000-row display limit. CASCADE also drops core_view, which a later run could
    // not create again otherwise.
    static void SetUpTestSuite() {
        testing::run_fixture_sql("DROP TABLE IF EXISTS core_items, core_nokey CASCADE; "
                                 "CREATE TABLE core_items(id int PRIMARY KEY, name text, price numeric); "
                                 "INSERT INTO core_items SELECT g, 'item ' || g, g * 1.5 FROM generate_series(1, 10000) g; "
                                 "CREATE VIEW core_view AS SELECT * FROM core_items; "
                                 "CREATE TABLE core_nokey(a int); "
                                 "DROP TABLE IF EXISTS core_runs; CREATE TABLE core_runs(v text); "
                                 "DROP FUNCTION IF EXISTS core_one()");
    }

    // As the query command does: the text checks, then the core on the scanned text.
    std::expected<grid::QueryResult, AppError> run(std::string sql) {
        if (auto checked = check_sql_text(sql); !checked) return std::unexpected(checked.error());
        // The string rule is read from the connection for each run, because it decides whether a
        // backslash can escape a quote and so where one statement ends and the next begins.
        auto scanned = sql_text::scan_sql(std::move(sql), postgres::standard_strings(*session.sql));
        return run_on(runtime, run_query_core(session, console, std::move(scanned)));
    }

    // Returns a copy made under the lock, so call it again after a run to see what that run
    // changed.
    grid::RetainedResults results() { return (**lock_console_session(console)).results; }
    // Sets the flag by hand, as if grid changes had been submitted in the open transaction, so a
    // test can see whether a run clears or keeps it.
    void set_grid_pending() { (**lock_console_session(console)).results.grid_pending = true; }
};

TEST_F(QueryCore, PlainSelectOpensItsFirstPage) {
    auto result = run("SELECT * FROM core_items");
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->statements.size(), 1u);
    const auto& s = result->statements[0];
    ASSERT_TRUE(s.page);
    EXPECT_EQ(s.page->offset, 0u);
    EXPECT_EQ(s.page->limit, 500u);
    EXPECT_EQ(s.page->total_rows, 10'000u);
    EXPECT_TRUE(s.page->has_next);
    EXPECT_EQ(s.rows.size(), 500u);
    EXPECT_EQ(s.rows[0][0], "1");
    // 23 is PostgreSQL's type OID for int4, the type of id.
    EXPECT_EQ(s.columns[0].data_type_id, 23u);
    // The page and the export share one token, so both refer to the same retained result.
    EXPECT_EQ(s.export_token, s.page->token);
    ASSERT_TRUE(s.edit);
    EXPECT_EQ(s.edit->table, "core_items");
    EXPECT_FALSE(s.paging_unavailable_reason);
    EXPECT_FALSE(s.read_only_reason);
    // Asked after the run on the same connection: whatever isolation level the paged read used
    // must not stay behind in the session.
    EXPECT_EQ(scalar(runtime, session.sql, "SELECT pg_catalog.current_setting('transaction_isolation')"), "read committed");
    auto kept = results();
    ASSERT_EQ(kept.light.size(), 1u);
    // The kept text names the table with its schema and quotes, so a later change of search_path
    // cannot point it at another table.
    EXPECT_EQ(kept.light[0].bound_sql, "SELECT * FROM \"public\".\"core_items\"");
}

// The ordinal 2 in the SQL counts from one and becomes column index 1 in the page's sort. Names
// compare as text, so 'item 9999' comes first in descending order, ahead of 'item 10000'.
TEST_F(QueryCore, OwnOrderByBecomesThePageSort) {
    auto result = run("select id, name as label from core_items order by 2 desc, id");
    ASSERT_TRUE(result) << result.error().message << " " << result.error().detail.value_or("");
    const auto& s = result->statements.at(0);
    ASSERT_TRUE(s.page) << s.read_only_reason.value_or("");
    ASSERT_EQ(s.page->sort.size(), 2u);
    EXPECT_EQ(s.page->sort[0].column, 1u);
    EXPECT_EQ(s.page->sort[0].direction, grid::SortDirection::desc);
    EXPECT_EQ(s.rows[0][1], "item 9999");
}

TEST_F(QueryCore, InsideAUserTransactionTheSameTextIsNotPaged) {
    ASSERT_TRUE(run("BEGIN"));
    auto result = run("SELECT * FROM core_items");
    ASSERT_TRUE(result) << result.error().message;
    const auto& s = result->statements.at(0);
    EXPECT_FALSE(s.page);
    EXPECT_EQ(s.paging_unavailable_reason, std::string(paging_unavailable_reason));
    // Only 5,000 rows are kept for display, while row_count still reports all 10,000 the statement
    // produced.
    EXPECT_EQ(s.rows.size(), 5'000u);
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(s.row_count, 10'000u);
    ASSERT_TRUE(s.edit);  // inspected inside the savepoint
    EXPECT_TRUE(s.export_token);
    // A failed transaction would refuse this SELECT, so the answer shows that inspecting the
    // result did not abort the user's transaction.
    EXPECT_EQ(scalar(runtime, session.sql, "SELECT 'still in the transaction'"), "still in the transaction");
    ASSERT_TRUE(run("ROLLBACK"));
}

TEST_F(QueryCore, TwoStatementsAreNeitherEditableNorExported) {
    auto result = run("SELECT 1; SELECT 2");
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->statements.size(), 2u);
    for (const auto& s : result->statements) {
        EXPECT_EQ(s.read_only_reason, std::string(several_results_reason));
        EXPECT_EQ(s.export_unavailable_reason, std::string(export_unavailable_reason));
        EXPECT_EQ(s.paging_unavailable_reason, std::string(paging_unavailable_reason));
        EXPECT_FALSE(s.export_token);
    }
    // No recipe may be retained either, since without a token nothing could refer to it.
    EXPECT_TRUE(results().export_recipes.empty());
}

TEST_F(QueryCore, ViewsRunInTheOrdinaryFormInsideTheirOwnTransaction) {
    auto result = run("SELECT * FROM core_view WHERE id < 4");
    ASSERT_TRUE(result) << result.error().message;
    const auto& s = result->statements.at(0);
    EXPECT_FALSE(s.page);
    EXPECT_EQ(s.rows.size(), 3u);
    EXPECT_EQ(s.read_only_reason, std::string(grid::derived_result_reason));
    EXPECT_TRUE(s.paging_unavailable_reason);
    EXPECT_TRUE(s.export_token);
    // Idle shows that the transaction opened for the run was also closed by it.
    EXPECT_EQ(read_backend_state(session), BackendState::idle);
}

// A one-statement run is one round trip on the SQL session; the search path it reads for its export
// recipe in that round trip is the session's as the statement left it.
TEST_F(QueryCore, OneStatementIsOneRoundTripAndItsRecipeKeepsItsSearchPath) {
    // The relay and the test share this counter. It is reset after connecting, so the connection's
    // own traffic is not counted as part of the run.
    auto trips = std::make_shared<std::atomic<int>>(0);
    auto relayed = run_on(runtime, postgres::connect_postgres(testing::fixture_config(service),
                                                              testing::direct_relay(static_cast<std::uint16_t>(std::stoi(service.port)), nullptr, trips)));
    ASSERT_TRUE(relayed) << relayed.error().message;
    session.sql = *relayed;
    // The new connection has its own server process, so the pid must change together with
    // session.sql, and the console's stored session must be replaced as well to match the one
    // passed to run.
    session.backend_pid = postgres::server_backend_pid(*session.sql);
    (**lock_console_session(console)).database_session = session;

    *trips = 0;
    auto one = run("SELECT 1");
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(trips->load(), 1);
    EXPECT_TRUE(one->statements.at(0).export_token);

    const std::string original = scalar(runtime, session.sql, "SHOW search_path");
    struct Case {
        std::vector<std::string> before;  // run first, through the core
        std::string sql;
        std::string recorded;
    };
    // The order matters, as each case starts from the search path the previous one left. The
    // second leaves core_set for the session, so the third resets it first. The fourth leaves its
    // transaction open, and the ROLLBACK of the fifth undoes the SET LOCAL and brings back the
    // original path.
    const std::vector<Case> cases = {
        {{"SET search_path = core_other, public"}, "SELECT 2 AS n", "core_other, public"},
        {{}, "SELECT pg_catalog.set_config('search_path', 'core_set', false)", "core_set"},
        // A transaction-local change made by the statement itself ends with its own implicit transaction.
        {{"RESET search_path"}, "SELECT pg_catalog.set_config('search_path', 'core_local', true)", original},
        {{"BEGIN", "SET LOCAL search_path = core_in_transaction"}, "SELECT 3 AS n", "core_in_transaction"},
        {{"ROLLBACK"}, "SELECT 4 AS n", original},
    };
    for (const auto& c : cases) {
        for (const auto& text : c.before) ASSERT_TRUE(run(text)) << text;
        auto result = run(c.sql);
        ASSERT_TRUE(result) << c.sql << ": " << result.error().message;
        const auto& token = result->statements.at(0).export_token;
        ASSERT_TRUE(token) << c.sql;
        auto recipe = grid::find_export_recipe(results(), *token);
        ASSERT_TRUE(recipe) << c.sql;
        EXPECT_EQ(recipe->search_path, c.recorded) << c.sql;
    }
    EXPECT_EQ(read_backend_state(session), BackendState::idle);
}

TEST_F(QueryCore, TextChecksAndNoticesAndTags) {
    // U+3000, the ideographic space, counts as blank just like the ASCII whitespace before it.
    EXPECT_EQ(run(" \n\t\u3000").error().message, blank_sql_sentence);
    // The final x keeps the text from being blank, so the size check must be what refuses its
    // 2,000,002 characters.
    EXPECT_EQ(run(std::string(2'000'001, ' ') + "x").error().message, sql_too_large_sentence);
    auto result = run("DO $$BEGIN RAISE NOTICE 'hello'; END$$; CREATE TEMP TABLE tagged(a int); "
                      "INSERT INTO tagged VALUES (1), (2)");
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->statements.size(), 3u);
    EXPECT_EQ(result->statements[1].command, "CREATE TABLE");
    EXPECT_EQ(result->statements[2].command, "INSERT");
    EXPECT_EQ(result->statements[2].row_count, 2u);
    EXPECT_EQ(result->notices, std::vector<std::string>{"hello"});
}

// The tags of SHOW and EXPLAIN carry no number, so their count has to come from the rows received.
// The length of a plan depends on the server, which is why it is compared with rows.size() and not
// with a fixed number. The last statement checks that an empty result counts as 0.
TEST_F(QueryCore, RowsOfStatementsWhoseTagHasNoCountAreCounted) {
    auto result = run("SHOW TimeZone; EXPLAIN SELECT * FROM generate_series(1, 3); SELECT 1 WHERE false");
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->statements.size(), 3u);
    EXPECT_EQ(result->statements[0].command, "SHOW");
    EXPECT_EQ(result->statements[0].row_count, 1u);
    EXPECT_EQ(result->statements[1].command, "EXPLAIN");
    EXPECT_GT(result->statements[1].row_count, 0u);
    EXPECT_EQ(result->statements[1].row_count, result->statements[1].rows.size());
    EXPECT_EQ(result->statements[2].row_count, 0u);
}

// 22012 is the SQLSTATE for division by zero. The run returns the error alone, without the first
// statement's result, and leaves no transaction open.
TEST_F(QueryCore, ASecondFailingStatementFailsTheRun) {
    auto failed = run("SELECT 1; SELECT 1/0");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "22012");
    EXPECT_EQ(read_backend_state(session), BackendState::idle);
}

TEST_F(QueryCore, DisplayLimitsKeepTheSessionUsable) {
    auto many = run("SELECT g FROM generate_series(1, 6000) g");
    ASSERT_TRUE(many);
    EXPECT_EQ(many->statements.at(0).rows.size(), 5'000u);
    EXPECT_TRUE(many->statements.at(0).truncated);
    // The first statement stops at its tenth row, which is 40,000,000 bytes long, so nine rows
    // remain and the short rows 11 and 12 are not shown either. In the second, one row of
    // 30,000,000 bytes fits and the next one does not. The third must still show its row, so
    // reaching the limit in one statement does not end the run.
    auto big = run("SELECT CASE WHEN g = 10 THEN repeat('b', 40000000) ELSE 'x' END FROM generate_series(1, 12) g; "
                   "SELECT repeat('c', 30000000) FROM generate_series(1, 2); SELECT 1");
    ASSERT_TRUE(big) << big.error().message;
    ASSERT_EQ(big->statements.size(), 3u);
    EXPECT_EQ(big->statements[0].rows.size(), 9u);
    EXPECT_EQ(big->statements[0].read_only_reason, std::string(grid::display_limit_reason));
    EXPECT_EQ(big->statements[1].rows.size(), 1u);
    EXPECT_EQ(big->statements[1].read_only_reason, std::string(grid::display_limit_reason));
    EXPECT_EQ(big->statements[2].rows.size(), 1u);
    auto after = run("SELECT 'usable'");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->statements.at(0).rows.at(0).at(0), "usable");
}

// PostgreSQL answers COMMIT in a failed transaction with the tag ROLLBACK and no error, so the
// core itself has to turn that answer into a failure. The transaction has ended all the same, so
// the pending flag must be cleared.
TEST_F(QueryCore, CommitOfAFailedTransactionIsAFailure) {
    ASSERT_TRUE(run("BEGIN"));
    set_grid_pending();
    ASSERT_FALSE(run("SELECT 1/0"));
    auto commit = run("COMMIT");
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().message, commit_rolled_back_sentence);
    EXPECT_FALSE(results().grid_pending);
    EXPECT_EQ(read_backend_state(session), BackendState::idle);
}

// Texts the token list gives up on (a dollar quote, an escape string, a parameter, a Unicode identifier) or
// that hold a BEGIN ATOMIC body, with a ROLLBACK or ROLLBACK TO of the user's own: the server's answers decide
// what the run reports, and a committed row is never reported as lost.
TEST_F(QueryCore, TheServerAnswersDecideTheTransactionOutcome) {
    struct Case {
        const char* sql;
        const char* rows;  // core_runs' rows after the run, read on another connection
        const char* last_command;
    };
    // Where a row is expected despite ROLLBACK TO, it was inserted before the savepoint or after
    // the rollback to it, so COMMIT keeps it. A prepared statement outlives its transaction, so
    // DEALLOCATE can follow COMMIT and is then the last tag. In the final case the first row is
    // undone, and the second is inserted after the ROLLBACK, outside that transaction, and stays.
    const Case cases[] = {
        {"BEGIN; INSERT INTO core_runs VALUES ($$x$$); SAVEPOINT s; ROLLBACK TO SAVEPOINT s; COMMIT;", "1", "COMMIT"},
        {"BEGIN; INSERT INTO core_runs VALUES (E'it\\'s'); SAVEPOINT s; ROLLBACK TO SAVEPOINT s; COMMIT", "1", "COMMIT"},
        {"BEGIN; PREPARE core_insert(text) AS INSERT INTO core_runs VALUES ($1); EXECUTE core_insert('p'); "
         "SAVEPOINT s; ROLLBACK TO SAVEPOINT s; COMMIT; DEALLOCATE core_insert",
         "1", "DEALLOCATE"},
        {"BEGIN; INSERT INTO core_runs AS U&\"r\\0061\" VALUES ('u'); SAVEPOINT s; ROLLBACK TO s; COMMIT", "1", "COMMIT"},
        {"BEGIN; SAVEPOINT s; CREATE FUNCTION core_one() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END; "
         "ROLLBACK TO SAVEPOINT s; INSERT INTO core_runs VALUES ('atomic'); COMMIT",
         "1", "COMMIT"},
        // The user's own ROLLBACK is reported as such.
        {"BEGIN; INSERT INTO core_runs VALUES ($$x$$); ROLLBACK", "0", "ROLLBACK"},
        {"BEGIN; INSERT INTO core_runs VALUES (E'\\\\'); SAVEPOINT s; ROLLBACK TO s; ROLLBACK; "
         "INSERT INTO core_runs VALUES ($q$after$q$)",
         "1", "INSERT"},
    };
    for (const auto& c : cases) {
        (void)scalar(runtime, session.control, "DELETE FROM core_runs");
        auto ran = run(c.sql);
        ASSERT_TRUE(ran) << c.sql << ": " << ran.error().message;
        EXPECT_EQ(ran->statements.back().command, c.last_command) << c.sql;
        EXPECT_EQ(read_backend_state(session), BackendState::idle) << c.sql;
        // The count runs on the control connection, which sees only committed rows.
        EXPECT_EQ(scalar(runtime, session.control, "SELECT count(*) FROM core_runs"), c.rows) << c.sql;
    }
    // The function was created after the savepoint, so ROLLBACK TO must have removed it although
    // the transaction around it committed.
    EXPECT_EQ(scalar(runtime, session.control, "SELECT count(*) FROM pg_proc WHERE proname = 'core_one'"), "0");

    // A COMMIT the failed transaction answered with ROLLBACK is said to have committed nothing; when more
    // statements follow, they ran on their own and the server's answers are the reply.
    (void)scalar(runtime, session.control, "DELETE FROM core_runs");
    ASSERT_TRUE(run("BEGIN"));
    ASSERT_FALSE(run("SELECT $$x$$::int"));
    // END is PostgreSQL's other spelling of COMMIT, here behind a comment that contains a dollar
    // quote.
    auto end = run("/* $$ */ end");
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, commit_rolled_back_sentence);
    ASSERT_TRUE(run("BEGIN"));
    ASSERT_FALSE(run("SELECT 1/0"));
    auto after = run("COMMIT; INSERT INTO core_runs VALUES ('after')");
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->statements.at(0).command, "ROLLBACK");
    EXPECT_EQ(scalar(runtime, session.control, "SELECT count(*) FROM core_runs"), "1");
}

// The session's string rule is the one its server reports: a text is read with the rule in force when it
// arrives, which a SET inside the same text does not change.
TEST_F(QueryCore, TextIsReadWithTheSessionsStringRule) {
    auto set = run("SET standard_conforming_strings = off; SELECT 'a\\'");
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(set->statements.at(1).rows.at(0).at(0), "a\\");
    ASSERT_FALSE(postgres::standard_strings(*session.sql));
    (void)scalar(runtime, session.control, "DELETE FROM core_runs");
    // With the rule off, \' is a quote inside the string, so the value is a'; ROLLBACK; b and the
    // text holds five statements. Read with the standard rule, the string would end after the
    // backslash and ROLLBACK would look like a statement of its own.
    auto ran = run("BEGIN; INSERT INTO core_runs VALUES ('a\\'; ROLLBACK; b'); SAVEPOINT s; ROLLBACK TO s; COMMIT");
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->statements.size(), 5u);
    EXPECT_EQ(scalar(runtime, session.control, "SELECT v FROM core_runs"), "a'; ROLLBACK; b");
    ASSERT_TRUE(run("RESET standard_conforming_strings"));
    EXPECT_TRUE(postgres::standard_strings(*session.sql));
}

// The END of a BEGIN ATOMIC body leaves submitted grid changes pending: their transaction is still open.
TEST_F(QueryCore, AnAtomicBodyEndsNoTransaction) {
    ASSERT_TRUE(run("BEGIN"));
    set_grid_pending();
    // The text has two ENDs, one closing the CASE and one closing the body, and neither may be
    // taken for the end of the transaction.
    auto created = run("CREATE FUNCTION core_one() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN true THEN 1 END; END");
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_TRUE(results().grid_pending);
    EXPECT_EQ(read_backend_state(session), BackendState::transaction);
    ASSERT_TRUE(run("ROLLBACK"));
    EXPECT_FALSE(results().grid_pending);
}

TEST_F(QueryCore, ReadOnlySessions) {
    // The test changes only this flag and no server setting, so the "on" read after begin checks
    // how the core opens a transaction for such a session.
    session.read_only = true;
    EXPECT_EQ(run("DELETE FROM core_items").error(), read_only_refusal());
    auto begun = run("begin");
    ASSERT_TRUE(begun) << begun.error().message;
    EXPECT_EQ(scalar(runtime, session.sql, "SHOW transaction_read_only"), "on");
    auto inside = run("SELECT * FROM core_items WHERE id = 1");
    ASSERT_TRUE(inside) << inside.error().message;
    ASSERT_TRUE(inside->statements.at(0).edit);
    // The edit information is still supplied, but marked read only.
    EXPECT_TRUE(inside->statements[0].edit->read_only);
    EXPECT_EQ(inside->statements[0].read_only_reason, std::string(read_only_reason));
    ASSERT_TRUE(run("commit"));
    // With the transaction over, the table is paged again, and paged results carry a reason of
    // their own.
    auto paged = run("SELECT * FROM core_items");
    ASSERT_TRUE(paged);
    EXPECT_EQ(paged->statements.at(0).read_only_reason, std::string(read_only_paged_reason));
}

TEST_F(QueryCore, OpenTableNames) {
    EXPECT_EQ(open_table_sql("", "t").error().message, invalid_table_sentence);
    // One character over the longest name accepted here, if 1,024 is still allowed; an empty
    // schema is refused with the same sentence.
    EXPECT_EQ(open_table_sql("s", std::string(1'025, 't')).error().message, invalid_table_sentence);
    // A quote inside a name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
    EXPECT_EQ(*open_table_sql("public", "a\"b"), "SELECT * FROM \"public\".\"a\"\"b\"");
    auto opened = run(*open_table_sql("public", "core_nokey"));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->statements.at(0).read_only_reason, std::string(grid::primary_key_reason));
}

}  // namespace
}  // namespace sorvel::database
