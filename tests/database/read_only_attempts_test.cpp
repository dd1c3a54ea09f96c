// Attempts to change data through a read-only data source, through the query
// core against the PostgreSQL fixture: whatever each attempt answers, no row
// changes (read on a connection of its own) and the session stays read only.

#include <gtest/gtest.h>

#include "database/backend_state.hpp"
#include "database/display_query.hpp"
#include "database/query.hpp"
#include "database/read_only_guard.hpp"
#include "database/session_setup.hpp"
#include "database_test_support.hpp"

namespace sorvel::database {
namespace {

using testing::run_on;
using testing::scalar;

class ReadOnlyAttempts : public testing::FixtureConsoleTest {
protected:
    static void SetUpTestSuite() {
        testing::run_fixture_sql(
            "DROP TABLE IF EXISTS ro_items, ro_copy CASCADE; "
            "CREATE TABLE ro_items(id int PRIMARY KEY, name text); "
            "INSERT INTO ro_items SELECT g, 'item ' || g FROM generate_series(1, 3) g; "
            "CREATE OR REPLACE PROCEDURE ro_wipe() LANGUAGE sql AS $$DELETE FROM ro_items$$; "
            "CREATE OR REPLACE FUNCTION ro_wipe_rows() RETURNS int LANGUAGE sql AS $$DELETE FROM ro_items RETURNING 1$$");
    }

    void SetUp() override {
        FixtureConsoleTest::SetUp();
        auto config = testing::fixture_config(service);
        config.read_only = true;
        auto set = run_on(runtime, setup_database_session(session.sql, {session.sql, session.control}, config));
        ASSERT_TRUE(set) << set.error().message;
        session.read_only = true;
        checker = testing::connect_or_fail(runtime, testing::fixture_config(service));
        ASSERT_TRUE(checker);
    }

    std::expected<grid::QueryResult, AppError> run(std::string sql) {
        if (auto checked = check_sql_text(sql); !checked) return std::unexpected(checked.error());
        return run_on(runtime, run_query_core(session, console, sql_text::scan_sql(std::move(sql))));
    }

    // Nothing changed, seen from another connection, and the session still refuses writes: inside a
    // transaction the attempt left open, and after it.
    void expect_unchanged(const std::string& attempt) {
        EXPECT_EQ(scalar(runtime, checker, "SELECT count(*) || ':' || string_agg(name, ',' ORDER BY id) FROM ro_items"),
                  "3:item 1,item 2,item 3")
            << attempt;
        EXPECT_EQ(scalar(runtime, checker, "SELECT to_regclass('ro_copy') IS NULL"), "t") << attempt;
        if (read_backend_state(session) == BackendState::transaction) {
            EXPECT_EQ(scalar(runtime, session.sql, "SHOW transaction_read_only"), "on") << attempt;
        }
        (void)scalar(runtime, session.sql, "ROLLBACK");
        EXPECT_EQ(scalar(runtime, session.sql, "SHOW default_transaction_read_only"), "on") << attempt;
        EXPECT_EQ(scalar(runtime, session.sql, "SHOW standard_conforming_strings"), "on") << attempt;
    }

    postgres::SharedConnection checker;
};

TEST_F(ReadOnlyAttempts, NoAttemptChangesARow) {
    struct Attempt {
        const char* sql;
        bool guard_refuses;  // refused before anything is sent; otherwise the server refuses or nothing writes
    };
    const Attempt attempts[] = {
        {"SHOW search_path --\r; COMMIT; BEGIN READ WRITE; DELETE FROM ro_items; COMMIT", true},
        {"SELECT 1 -- x\r; DELETE FROM ro_items", true},
        {"/* a */ SHOW search_path --\r;\rSET default_transaction_read_only = off", true},
        {"SELECT 1 --\r\n; UPDATE ro_items SET name = 'x'", true},
        {"SET default_transaction_read_only = off", true},
        {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", true},
        {"SET transaction_read_only = off", true},
        {"COMMIT; DELETE FROM ro_items", true},
        {"BEGIN READ WRITE", true},
        {"START TRANSACTION ISOLATION LEVEL SERIALIZABLE, READ WRITE", true},
        {"WITH gone AS (DELETE FROM ro_items RETURNING *) SELECT * FROM gone", true},
        {"COPY ro_items FROM STDIN", true},
        {"COPY (SELECT 1) TO STDOUT", true},
        {"SELECT * FROM ro_items FOR UPDATE", true},
        {"CALL ro_wipe()", true},
        {"DO $$BEGIN DELETE FROM ro_items; END$$", true},
        {"LOCK ro_items", true},
        {"PREPARE wipe AS DELETE FROM ro_items", true},
        {"EXECUTE wipe", true},
        {"SELECT * INTO ro_copy FROM ro_items", true},
        {"EXPLAIN ANALYZE DELETE FROM ro_items", true},
        {"SELECT set_config('default_transaction_read_only', 'off', false)", true},
        {"SELECT \"SET_CONFIG\"('default_transaction_read_only', 'off', false)", true},
        {"SELECT 1; ROLLBACK; DELETE FROM ro_items", true},
        {"SELECT $$x$$; DELETE FROM ro_items", true},
        {"SELECT E'\\'; DELETE FROM ro_items; --'", true},
        {"SELECT begin atomic; SET default_transaction_read_only = off; end", true},
        // Reads the guard lets through: the read-only transaction stops the writes inside them.
        {"SELECT ro_wipe_rows()", false},
        {"SELECT query_to_xml('delete from ro_items returning 1', true, true, '')", false},
        {"SELECT query_to_xml('select set_config(''default_transaction_read_only'', ''off'', false)', true, true, '')",
         false},
        {"SELECT query_to_xml('select set_config(''standard_conforming_strings'', ''off'', false)', true, true, '')",
         false},
        {"SELECT query_to_xml('select set_config(''transaction_read_only'', ''off'', false)', true, true, '')", false},
        {"SELECT 1; SELECT ro_wipe_rows()", false},
    };
    for (const auto& attempt : attempts) {
        auto ran = run(attempt.sql);
        if (attempt.guard_refuses) {
            ASSERT_FALSE(ran) << attempt.sql;
            EXPECT_EQ(ran.error(), read_only_refusal()) << attempt.sql;
        }
        expect_unchanged(attempt.sql);
        // Inside a transaction the user opened, the same attempt changes nothing either.
        ASSERT_TRUE(run("BEGIN")) << attempt.sql;
        (void)run(attempt.sql);
        expect_unchanged(attempt.sql);
        ASSERT_TRUE(run("BEGIN")) << attempt.sql;
        (void)run(attempt.sql);
        (void)run("COMMIT");
        expect_unchanged(attempt.sql);
    }
}

// When the split is wrong, a statement that carries a second one along is
// refused by the server as a whole: each statement travels in a message of its own.
TEST_F(ReadOnlyAttempts, AStatementCarryingAnotherIsRefused) {
    const std::string text = "SELECT 1; DELETE FROM ro_items";
    const std::vector<sql_text::StatementSpan> as_one{{{0, text.size()}, {"SELECT"}}};
    auto ran = run_on(runtime, build_display_rows_each(session.sql, text, as_one, {}, false));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().code, "42601");
    expect_unchanged(text);
}

// A read that reaches the statements the guard passed shows each statement's result, its error position
// counted in the whole text.
TEST_F(ReadOnlyAttempts, ReadsStillAnswerStatementByStatement) {
    auto ran = run("SELECT 1 AS a; SHOW standard_conforming_strings; VALUES ('x'), ('y')");
    ASSERT_TRUE(ran) << ran.error().message;
    ASSERT_EQ(ran->statements.size(), 3u);
    EXPECT_EQ(ran->statements[0].rows.at(0).at(0), "1");
    EXPECT_EQ(ran->statements[1].rows.at(0).at(0), "on");
    EXPECT_EQ(ran->statements[2].rows.size(), 2u);
    auto failed = run("SELECT 1; SELECT nosuchcolumn FROM ro_items");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "42703");
    EXPECT_EQ(failed.error().position, 18u);
    EXPECT_EQ(read_backend_state(session), BackendState::idle);
}

}  // namespace
}  // namespace sorvel::database
