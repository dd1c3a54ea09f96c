// Checking model SQL against the PostgreSQL fixture: nothing runs, nothing is
// left on the Control session, the user's session is untouched, and failures
// carry the server's diagnostics.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/deadline.hpp"
#include "database/generated_sql_check.hpp"
#include "database_test_support.hpp"

namespace sorvel::database {
namespace {

using testing::run_on;
using testing::scalar;

// Runs the checks against a console connected to the fixture. The checks work on the Control
// session, while the tests read table contents through the SQL session, so a change made by a
// check would have to be committed to be seen there, and leftovers have to be looked for on
// Control.
class GeneratedSqlCheck : public testing::FixtureConsoleTest {
protected:
    // The table is an ordinary one, since a temporary table would be visible only to the
    // connection that created it. Dropping it first lets the suite run again on the same cluster.
    static void SetUpTestSuite() {
        testing::run_fixture_sql("DROP TABLE IF EXISTS gsc_items CASCADE; "
                                 "CREATE TABLE gsc_items(id int PRIMARY KEY, name text); "
                                 "INSERT INTO gsc_items SELECT g, 'item ' || g FROM generate_series(1, 5) g");
    }

    void SetUp() override {
        FixtureConsoleTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this test the
        // next lines would go on to use a console that has no session.
        if (HasFatalFailure()) return;
        // The fixture's session is a copy of the one in the console, so the id is set in both. The
        // check compares the id it is given with the console's own.
        session.connection_id = "source-1";
        (**lock_console_session(console)).database_session->connection_id = "source-1";
    }

    // The defaults match the fixture: the schema of gsc_items and the id set in SetUp. A test
    // passes its own only to provoke a refusal or another lookup.
    std::expected<void, AppError> check(std::string sql, std::vector<std::string> path = {"public"},
                                                  std::string connection_id = "source-1") {
        return run_on(runtime, check_generated_sql(std::move(connection_id), console, std::move(path), std::move(sql)));
    }

    // What a finished check must leave: no statement, no transaction, no mark.
    void expect_nothing_left() {
        // pg_prepared_statements lists the statements of the asking session only, so the question
        // has to go over Control.
        EXPECT_EQ(scalar(runtime, session.control,
                         "SELECT count(*) FROM pg_prepared_statements WHERE name = 'sorvel_assistant_check'"),
                  "0");
        EXPECT_EQ(postgres::transaction_state(*session.control), postgres::TransactionState::idle);
        EXPECT_FALSE((**lock_console_session(console)).schema_refreshing);
    }

    std::string item_count() { return scalar(runtime, session.sql, "SELECT count(*) FROM public.gsc_items"); }
};

TEST_F(GeneratedSqlCheck, ValidSelectPassesAndLeavesNothing) {
    auto checked = check("SELECT id, name FROM gsc_items WHERE id > 2");
    ASSERT_TRUE(checked) << checked.error().message;
    expect_nothing_left();
    // A query can begin at once, which shows that the check's mark on the console is gone.
    auto again = begin_console_operation(console, ConsoleOperation::query);
    EXPECT_TRUE(again);
}

TEST_F(GeneratedSqlCheck, SecondStatementNeverRuns) {
    auto checked = check("SELECT 1; DELETE FROM gsc_items");
    ASSERT_FALSE(checked);
    // 42601 is PostgreSQL's syntax error code: the second command makes the whole text fail, so
    // not even the first one passes.
    EXPECT_EQ(checked.error().code, "42601");
    EXPECT_EQ(item_count(), "5");
    expect_nothing_left();
}

TEST_F(GeneratedSqlCheck, ChangingStatementsArePreparedNotRun) {
    // Each statement would succeed if it were run, id 99 being free, so the unchanged table is
    // evidence that it was only prepared.
    for (const char* sql : {"DELETE FROM gsc_items", "UPDATE gsc_items SET name = 'x'",
                            "INSERT INTO gsc_items VALUES (99, 'new')"}) {
        auto checked = check(sql);
        EXPECT_TRUE(checked) << sql << ": " << checked.error().message;
        expect_nothing_left();
    }
    EXPECT_EQ(item_count(), "5");
    // An UPDATE leaves the row count at 5, so it needs this test of its own.
    EXPECT_EQ(scalar(runtime, session.sql, "SELECT count(*) FROM gsc_items WHERE name = 'x'"), "0");
}

TEST_F(GeneratedSqlCheck, DatabaseFailuresKeepTheirDiagnostics) {
    struct Case {
        std::string sql;
        std::string code;
        // Counted in characters from 1 within the checked SQL, as in "SELECT nope", where nope
        // starts at 8.
        std::optional<std::uint32_t> position;
        std::string advice;
    };
    // The last case tells characters from bytes: the é takes two bytes in UTF-8, so the literal
    // 'x' begins at character 38 but at byte 39. The advice depends on the code: a missing table
    // and a missing column share one text, while a code without advice of its own gets the general
    // one.
    const Case cases[] = {
        {"SELECT * FROM gsc_missing", "42P01", 15, "Refresh the schema or select the relevant tables and try again."},
        {"SELECT nope FROM gsc_items", "42703", 8, "Refresh the schema or select the relevant tables and try again."},
        {"SELECT * FROM WHERE", "42601", 15,
         "The model returned incomplete or invalid PostgreSQL SQL. Rephrase the request and generate again."},
        {"SELECT 'é' FROM gsc_items WHERE id = 'x'", "22P02", 38, "Review the database diagnostic and try again."},
    };
    for (const auto& c : cases) {
        auto checked = check(c.sql);
        ASSERT_FALSE(checked) << c.sql;
        EXPECT_EQ(checked.error().code, c.code) << c.sql << ": " << checked.error().message;
        EXPECT_EQ(checked.error().position, c.position) << c.sql;
        auto described = describe_sql_check_error(checked.error());
        // The description wraps the server's message between a fixed opening and the advice; code
        // and position pass through unchanged.
        EXPECT_EQ(described.message,
                  "The generated SQL failed the database check: " + checked.error().message + " " + c.advice);
        EXPECT_EQ(described.code, checked.error().code);
        EXPECT_EQ(described.position, checked.error().position);
        expect_nothing_left();
    }
}

TEST_F(GeneratedSqlCheck, SearchPathIsTheRequestsOwn) {
    EXPECT_EQ(sql_check_search_path({}), "");
    // Names are quoted as identifiers, and a quote inside one is doubled: a"b becomes "a""b".
    EXPECT_EQ(sql_check_search_path({"a\"b", "public"}), "\"a\"\"b\", \"public\"");
    // With an empty path the unqualified name is not found, although the table exists in public.
    auto without = check("SELECT id FROM gsc_items", {});
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().code, "42P01");
    // PostgreSQL skips schemas in the path that do not exist, so public is still reached, provided
    // the quote in the first name was escaped.
    EXPECT_TRUE(check("SELECT id FROM gsc_items", {"no\"such", "public"}));
    // The console's own setting is untouched.
    EXPECT_EQ(scalar(runtime, session.control, "SHOW search_path"), scalar(runtime, session.sql, "SHOW search_path"));
    expect_nothing_left();
}

TEST_F(GeneratedSqlCheck, InputLimitsAreRefusedBeforeTheConsole) {
    const std::string head = "SELECT 1 --";
    // The 11 bytes of the head end in a comment marker, so the filler is ignored by the server and
    // the text is valid SQL of exactly the permitted length.
    const std::string at_limit = head + std::string(max_checked_sql_bytes - head.size(), 'x');
    EXPECT_TRUE(check(at_limit));
    const std::string refused(sql_check_refused);
    struct Case {
        std::string sql;
        std::vector<std::string> path;
    };
    // One byte over the limit, blank text, and a NUL in the SQL or in a schema name, then too many
    // schemas and too long a name. The explicit lengths 9 and 7 keep the NUL inside the string,
    // where a plain literal would end at it.
    const Case cases[] = {
        {at_limit + "x", {"public"}},
        {"  \n\t", {"public"}},
        {std::string("SELECT 1\0", 9), {"public"}},
        {"SELECT 1", std::vector<std::string>(129, "public")},
        {"SELECT 1", {std::string(1025, 's')}},
        {"SELECT 1", {std::string("pub\0lic", 7)}},
    };
    for (const auto& c : cases) {
        (**lock_console_session(console)).query_running = true;  // would refuse as busy if reached
        auto checked = check(c.sql, c.path);
        (**lock_console_session(console)).query_running = false;
        ASSERT_FALSE(checked);
        // The refusal for bad input, not the busy sentence, shows that the limits are tested
        // before the console's marks.
        EXPECT_EQ(checked.error().message, refused);
    }
}

TEST_F(GeneratedSqlCheck, BusyOrOtherConsoleIsRefused) {
    (**lock_console_session(console)).query_running = true;
    auto busy = check("SELECT 1");
    (**lock_console_session(console)).query_running = false;
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "Wait for the running query to finish or cancel it first.");

    // The console is free again, so the differing connection id alone causes this refusal, and it
    // leaves no mark.
    auto other = check("SELECT 1", {"public"}, "source-2");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, assistant_connection_changed);
    EXPECT_FALSE((**lock_console_session(console)).schema_refreshing);
}

TEST_F(GeneratedSqlCheck, UserTransactionStaysOpen) {
    // The inserted row is uncommitted and visible only to the SQL session, so finding it
    // afterwards shows that the check neither ended nor replaced the transaction. The final
    // ROLLBACK keeps the table at 5 rows for the other tests.
    ASSERT_TRUE(run_on(runtime, postgres::simple_query(session.sql, "BEGIN; INSERT INTO gsc_items VALUES (50, 'pending')")));
    EXPECT_TRUE(check("SELECT count(*) FROM gsc_items"));
    EXPECT_EQ(postgres::transaction_state(*session.sql), postgres::TransactionState::in_transaction);
    EXPECT_EQ(scalar(runtime, session.sql, "SELECT count(*) FROM gsc_items WHERE id = 50"), "1");
    ASSERT_TRUE(run_on(runtime, postgres::simple_query(session.sql, "ROLLBACK")));
    expect_nothing_left();
}

TEST_F(GeneratedSqlCheck, LockLimitAndAbandonedCheckCleanUp) {
    auto locker = testing::connect_or_fail(runtime, testing::fixture_config(service));
    ASSERT_TRUE(locker);
    // ACCESS EXCLUSIVE conflicts with the lock a plain SELECT needs, so even preparing the
    // statement has to wait.
    ASSERT_TRUE(run_on(runtime, postgres::simple_query(locker, "BEGIN; LOCK TABLE gsc_items IN ACCESS EXCLUSIVE MODE")));

    auto limited = check("SELECT * FROM gsc_items");
    ASSERT_FALSE(limited);
    // 55P03 is lock_not_available: the check gives up on the lock by itself and does not wait for
    // the locker.
    EXPECT_EQ(limited.error().code, "55P03");
    expect_nothing_left();

    // The caller stops waiting while PREPARE waits for the lock: the clean-up runs on its own.
    auto abandoned = run_on(runtime, with_deadline(check_generated_sql("source-1", console, {"public"}, "SELECT * FROM gsc_items"),
                                                   std::chrono::milliseconds(300)));
    EXPECT_FALSE(abandoned);
    // The mark outlasts the caller, so other work stays refused while Control is still being
    // cleaned up.
    EXPECT_TRUE((**lock_console_session(console)).schema_refreshing);
    // Waits up to 100 times 50 ms, about 5 seconds. The locker keeps its lock meanwhile, so the
    // clean-up has to finish without getting it.
    for (int i = 0; i < 100 && (**lock_console_session(console)).schema_refreshing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(run_on(runtime, postgres::simple_query(locker, "ROLLBACK")));
    expect_nothing_left();
    EXPECT_EQ(item_count(), "5");
}

// Server positions count from the start of the text sent, in which 34 characters precede the SQL.
// Position 35 becomes 1, and 43 becomes 9, just past the 8 characters, where an error at the end
// of input points. Positions inside the prefix or further on give none.
TEST(GeneratedSqlCheckPositions, MovedIntoTheSql) {
    const std::uint32_t prefix = 34;
    EXPECT_EQ(position_in_checked_sql(prefix, "SELECT 1"), std::nullopt);
    EXPECT_EQ(position_in_checked_sql(prefix + 1, "SELECT 1"), 1u);
    EXPECT_EQ(position_in_checked_sql(prefix + 9, "SELECT 1"), 9u);
    EXPECT_EQ(position_in_checked_sql(prefix + 10, "SELECT 1"), std::nullopt);
    // Two characters in five bytes: 3 is the position just past the end and 4 is outside, so the
    // limit is counted in characters.
    EXPECT_EQ(position_in_checked_sql(prefix + 3, "é€"), 3u);
    EXPECT_EQ(position_in_checked_sql(prefix + 4, "é€"), std::nullopt);
}

}  // namespace
}  // namespace sorvel::database
