#include <gtest/gtest.h>

#include "sql_text/transaction_text.hpp"

namespace sorvel::sql_text {
namespace {

TEST(TransactionEnd, Statements) {
    const std::pair<const char*, bool> cases[] = {
        {"COMMIT", true},
        {"select 1; end", true},
        {"abort", true},
        {"ROLLBACK", true},
        {"rollback work", true},
        {"ROLLBACK TRANSACTION; SELECT 1", true},
        {"ROLLBACK TO SAVEPOINT a", false},
        {"ROLLBACK WORK TO a", false},
        {"rollback transaction to savepoint a", false},
        {"SELECT 'commit'", false},
        {"BEGIN; SELECT 1", false},
        {"commit; select $$x$$", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(sql_text::contains_transaction_end(sql_text::scan_sql(text)), expected) << text;
}

TEST(CommitAnsweredByRollback, AttributesRollbackTags) {
    const std::size_t first[] = {0};
    const std::size_t second[] = {1};
    EXPECT_TRUE(sql_text::commit_answered_by_rollback(sql_text::scan_sql("COMMIT"), first));
    EXPECT_TRUE(sql_text::commit_answered_by_rollback(sql_text::scan_sql("end;"), first));
    EXPECT_FALSE(sql_text::commit_answered_by_rollback(sql_text::scan_sql("ROLLBACK"), first));
    EXPECT_FALSE(sql_text::commit_answered_by_rollback(sql_text::scan_sql("ROLLBACK TO SAVEPOINT s; COMMIT"), first));
    EXPECT_TRUE(sql_text::commit_answered_by_rollback(sql_text::scan_sql("ROLLBACK TO SAVEPOINT s; COMMIT"), second));
    EXPECT_FALSE(sql_text::commit_answered_by_rollback(sql_text::scan_sql("COMMIT"), {}));
}

}  // namespace
}  // namespace sorvel::sql_text
