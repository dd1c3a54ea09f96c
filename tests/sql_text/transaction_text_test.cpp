/*
 * Checks two readings of a transaction's fate that combine the scanned SQL with the command tags
 * the server sent back. One tells whether the text ended the transaction, the other whether a
 * COMMIT was answered by a rollback. Neither input is enough alone, because PostgreSQL answers
 * ROLLBACK to a full rollback, to ROLLBACK TO a savepoint and to COMMIT in a failed transaction.
 */
#include <gtest/gtest.h>

#include "sql_text/transaction_text.hpp"

namespace sorvel::sql_text {
namespace {

struct EndCase {
    const char* text;
    std::vector<std::string> tags;  // as the server answered, one per statement
    TransactionEnd end;
};

TEST(TransactionEndInAnswers, Cases) {
    // Tags are matched to statements by position, so a function body has to count as part of its
    // CREATE FUNCTION. In the longer such case a split at each semicolon gives five pieces for
    // four tags, and the ROLLBACK tag would no longer line up with ROLLBACK TO SAVEPOINT.
    const EndCase cases[] = {
        {"COMMIT", {"COMMIT"}, TransactionEnd::certain},
        {"select 1; end", {"SELECT 1", "COMMIT"}, TransactionEnd::certain},
        {"abort", {"ROLLBACK"}, TransactionEnd::certain},
        {"rollback work", {"ROLLBACK"}, TransactionEnd::certain},
        {"ROLLBACK TRANSACTION; BEGIN", {"ROLLBACK", "BEGIN"}, TransactionEnd::certain},
        {"PREPARE TRANSACTION 'x'", {"PREPARE TRANSACTION"}, TransactionEnd::certain},
        {"ROLLBACK TO SAVEPOINT a", {"ROLLBACK"}, TransactionEnd::none},
        {"ROLLBACK WORK TO a", {"ROLLBACK"}, TransactionEnd::none},
        {"rollback transaction to savepoint a; select $$x$$", {"ROLLBACK", "SELECT 1"}, TransactionEnd::none},
        {"SELECT 'commit'", {"SELECT 1"}, TransactionEnd::none},
        {"BEGIN; SELECT 1", {"BEGIN", "SELECT 1"}, TransactionEnd::none},
        // The END of a BEGIN ATOMIC body ends no transaction.
        {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END", {"CREATE FUNCTION"},
         TransactionEnd::none},
        {"BEGIN; SAVEPOINT s; CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END; "
         "ROLLBACK TO SAVEPOINT s",
         {"BEGIN", "SAVEPOINT", "CREATE FUNCTION", "ROLLBACK"}, TransactionEnd::none},
        // A ROLLBACK that cannot be matched to its statement may have ended it.
        {"ROLLBACK TO s", {"ROLLBACK", "SELECT 1"}, TransactionEnd::possible},
        {"commit; select $$x$$", {"COMMIT", "SELECT 1"}, TransactionEnd::certain},
    };
    for (const auto& c : cases) EXPECT_EQ(transaction_end_in(scan_sql(c.text), c.tags), c.end) << c.text;
}

struct CommitCase {
    const char* text;
    // Whether the transaction had already failed before this text ran. With false, even a COMMIT
    // tagged ROLLBACK gives false.
    bool failed_before;
    std::vector<std::string> tags;
    bool rolled_back;
};

TEST(CommitAnsweredByRollback, OnlyAFirstCommitInAFailedTransaction) {
    // After ROLLBACK TO SAVEPOINT the transaction is usable again, so in that case the ROLLBACK
    // tag belongs to the first statement and the COMMIT was honoured. An empty tag list proves
    // nothing and gives false.
    const CommitCase cases[] = {
        {"COMMIT", true, {"ROLLBACK"}, true},
        {"end;", true, {"ROLLBACK"}, true},
        {"/* $$ */ commit -- x", true, {"ROLLBACK"}, true},
        {"COMMIT; SELECT $$x$$", true, {"ROLLBACK", "SELECT 1"}, true},
        {"ROLLBACK", true, {"ROLLBACK"}, false},
        {"ROLLBACK TO SAVEPOINT s; COMMIT", true, {"ROLLBACK", "COMMIT"}, false},
        {"COMMIT", false, {"ROLLBACK"}, false},
        {"COMMIT", true, {"COMMIT"}, false},
        {"COMMIT", true, {}, false},
        // The issue's text: a dollar quote and a ROLLBACK TO in a healthy transaction.
        {"CREATE TABLE t (v text); BEGIN; INSERT INTO t VALUES ($$x$$); SAVEPOINT s; ROLLBACK TO SAVEPOINT s; COMMIT;",
         false, {"CREATE TABLE", "BEGIN", "INSERT 0 1", "SAVEPOINT", "ROLLBACK", "COMMIT"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commit_answered_by_rollback(scan_sql(c.text), c.failed_before, c.tags), c.rolled_back) << c.text;
    }
}

}  // namespace
}  // namespace sorvel::sql_text
