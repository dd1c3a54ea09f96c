// The database tools against the PostgreSQL fixture, in a scratch database
// that logs every statement: the transaction they run, their limits, what a
// READ ONLY transaction stops and what it lets through, and the deadlines.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>

#include "catalog/scratch_database.hpp"
#include "mcp/database_tools.hpp"
#include "support/files.hpp"

namespace sorvel::mcp {
namespace {

using nlohmann::json;

// One runtime and one scratch database serve the whole suite. The tests rely on app.items keeping
// its two rows, so a test that manages to write would upset the others.
class DatabaseTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto found = sorvel::testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        // A copy, because found ends with this function while server_log() needs the log path
        // later.
        service = new sorvel::testing::PostgresService(*found);
        runtime = new command::Runtime();
        scratch = new sorvel::testing::ScratchDatabase(*runtime, *found, "sorvel_mcp");
        // A database setting applies to sessions opened after it, so the tools' own connections
        // have every statement logged.
        scratch->run("ALTER DATABASE " + sql_text::quote_identifier(scratch->name()) + " SET log_statement = 'all'");
        // Each object serves a test: the view and the comments for the catalogue tools, and the
        // sequence and the inserting function for writes hidden inside a SELECT.
        scratch->run(
            "CREATE SCHEMA app;\n"
            "CREATE TABLE app.items (id int PRIMARY KEY, label text NOT NULL DEFAULT 'x' CHECK (label <> ''));\n"
            "COMMENT ON TABLE app.items IS 'Things';\n"
            "COMMENT ON COLUMN app.items.label IS 'Shown name';\n"
            "CREATE VIEW app.item_view AS SELECT id FROM app.items;\n"
            "CREATE SEQUENCE app.counter;\n"
            "CREATE FUNCTION app.sneaky() RETURNS int LANGUAGE sql VOLATILE AS "
            "$$ INSERT INTO app.items VALUES (99, 'sneaky'); SELECT 1 $$;\n"
            "INSERT INTO app.items VALUES (1, 'one'), (2, 'two');\n");
    }
    static void TearDownTestSuite() {
        // Deleted in the reverse order of creation, since the scratch database was built on the
        // runtime.
        delete scratch;
        delete runtime;
        delete service;
    }

    // Runs the tool to its end on the runtime and hands back either its JSON or its error
    // sentence. It blocks the calling thread meanwhile.
    static std::expected<json, std::string> tool(const std::string& name, const std::string& arguments) {
        return sorvel::testing::run_on(*runtime, run_database_tool(name, json::parse(arguments), scratch->config()));
    }
    static json rows(const std::string& name, const std::string& arguments) {
        auto answer = tool(name, arguments);
        // A failure is recorded but does not stop the test; the caller goes on with a null value.
        // The cut at 200 characters keeps the very long queries out of the message.
        EXPECT_TRUE(answer) << arguments.substr(0, 200) << ": " << (answer ? "" : answer.error());
        return answer ? *answer : json();
    }
    static std::string failure(const std::string& name, const std::string& arguments) {
        auto answer = tool(name, arguments);
        EXPECT_FALSE(answer) << arguments.substr(0, 200);
        return answer ? std::string() : answer.error();
    }
    static std::string server_log() { return sorvel::testing::read_file(service->server_log); }
    static std::string query_json(const std::string& sql, const std::string& extra = "") {
        // The extra text goes in right after the opening brace, so it must end with its own comma:
        // "maxRows":5, gives {"maxRows":5,"sql":"..."}. Building the rest as JSON takes care of
        // quotes inside the SQL.
        return json{{"sql", sql}}.dump().insert(1, extra);
    }

    static inline sorvel::testing::PostgresService* service = nullptr;
    static inline command::Runtime* runtime = nullptr;
    static inline sorvel::testing::ScratchDatabase* scratch = nullptr;
};

TEST_F(DatabaseTools, RunQueryReadsThroughACursorInAReadOnlyTransaction) {
    EXPECT_EQ(rows("run_query", query_json("  SELECT 1 AS a, NULL AS b, 'mcp-marker-1' AS c ;; ")),
              json::parse(R"({"columns":["a","b","c"],"rows":[[1,null,"mcp-marker-1"]],"truncated":false})"));
    const std::string log = server_log();
    // Each search starts where the one before it matched, so the four finds also prove the order
    // of the statements. If one fails, npos is passed on and the later ones fail too.
    const auto begin = log.find("BEGIN READ ONLY; SET LOCAL statement_timeout = '30s'; SET LOCAL lock_timeout = '5s'");
    const auto declare =
        log.find("DECLARE sorvel_read NO SCROLL CURSOR FOR SELECT 1 AS a, NULL AS b, 'mcp-marker-1' AS c\n", begin);
    // The first piece is 16 rows even though this query has only one.
    const auto fetch = log.find("FETCH 16 FROM sorvel_read", declare);
    const auto rollback = log.find("statement: ROLLBACK", fetch);
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(declare, std::string::npos);
    EXPECT_NE(fetch, std::string::npos);
    EXPECT_NE(rollback, std::string::npos);
}

TEST_F(DatabaseTools, RowCountsAndTheTextLimit) {
    struct Case {
        std::string arguments;
        std::size_t rows;
        bool truncated;
    };
    // A maxRows of 5 for five rows is not truncated, so the tool has to learn whether a sixth
    // exists. 0 is raised to 1 and 5000 lowered to 1000. A string, a fraction and a negative
    // number are not taken as limits, and the default of 200 applies.
    const std::vector<Case> cases{
        {query_json("SELECT g FROM generate_series(1, 5) g", R"("maxRows":5,)"), 5, false},
        {query_json("SELECT g FROM generate_series(1, 5) g", R"("maxRows":4,)"), 4, true},
        {query_json("SELECT g FROM generate_series(1, 5) g", R"("maxRows":0,)"), 1, true},
        {query_json("SELECT g FROM generate_series(1, 1500) g", R"("maxRows":5000,)"), 1000, true},
        {query_json("SELECT g FROM generate_series(1, 300) g", R"("maxRows":"10",)"), 200, true},
        {query_json("SELECT g FROM generate_series(1, 300) g", R"("maxRows":2.5,)"), 200, true},
        {query_json("SELECT g FROM generate_series(1, 300) g", R"("maxRows":-5,)"), 200, true},
        {query_json("SELECT repeat('x', 1048577)"), 0, true},
        {query_json("SELECT repeat('x', 524288) FROM generate_series(1, 2)"), 2, false},
        {query_json("SELECT repeat('x', 524288) FROM generate_series(1, 3)"), 2, true},
    };
    // The last three cases test the text limit of 1,048,576 bytes. One cell a byte longer leaves
    // no row at all, two cells of 524,288 fill it exactly, and a third is dropped and marks the
    // answer as truncated.
    for (const auto& c : cases) {
        const auto answer = rows("run_query", c.arguments);
        EXPECT_EQ(answer["rows"].size(), c.rows) << c.arguments;
        EXPECT_EQ(answer["truncated"], c.truncated) << c.arguments;
    }
}

// The cursor is read in pieces that stop at the limits: rows past them are
// never computed, so a row that would fail the query is never reached.
TEST_F(DatabaseTools, ALargeResultIsReadOnlyAsFarAsTheLimits) {
    struct Case {
        std::string arguments;
        std::size_t rows;
    };
    // Ten rows of 100,000 bytes make 1,000,000, and an eleventh would pass 1,048,576. With
    // 10,000-byte rows 104 make 1,040,000 and the 105th is too much, while row 111 would fail. In
    // the last two cases the failing row is the second one past maxRows, so at most one extra row
    // may be read. Dividing by g - g, not by a plain zero, keeps the server from working out the
    // error while planning.
    const std::vector<Case> cases{
        // 100,000-byte rows: ten fit in 1 MiB; the 101st row divides by zero.
        {query_json("SELECT CASE WHEN g <= 100 THEN repeat('x', 100000) ELSE (1 / (g - g))::text END "
                    "FROM generate_series(1, 2000) g",
                    R"("maxRows":1000,)"),
         10},
        // 10,000-byte rows, fetched in a first piece and then as many as the limit still holds.
        {query_json("SELECT CASE WHEN g <= 110 THEN repeat('y', 10000) ELSE (1 / (g - g))::text END "
                    "FROM generate_series(1, 2000) g",
                    R"("maxRows":1000,)"),
         104},
        {query_json("SELECT CASE WHEN g <= 6 THEN g ELSE 1 / (g - g) END FROM generate_series(1, 2000) g",
                    R"("maxRows":5,)"),
         5},
        {query_json("SELECT CASE WHEN g <= 1001 THEN g ELSE 1 / (g - g) END FROM generate_series(1, 2000) g",
                    R"("maxRows":1000,)"),
         1000},
    };
    for (const auto& c : cases) {
        const auto answer = rows("run_query", c.arguments);
        EXPECT_EQ(answer["rows"].size(), c.rows) << c.arguments;
        // An answer here also means that the failing row was not reached, since its error would
        // have ended the whole query.
        EXPECT_EQ(answer["truncated"], true) << c.arguments;
    }
}

TEST_F(DatabaseTools, StatementsThatAreNoQueryAreToldTheToolReadsOnly) {
    // The word comes back in the caller's own letter case: "update" and "INSERT" are both quoted
    // as sent.
    const auto refusal = [](const char* word) {
        return "This tool runs read-only queries only: send one SELECT, VALUES or WITH query. A statement that starts "
               "with “" + std::string(word) + "” cannot run here.";
    };
    // SHOW and EXPLAIN change nothing but are refused as well, because a cursor cannot be declared
    // for them.
    const struct {
        const char* sql;
        const char* word;
    } cases[] = {
        {"update app.items set label = 'changed'", "update"},
        {"INSERT INTO app.items VALUES (3, 'three')", "INSERT"},
        {"  delete from app.items;", "delete"},
        {"CREATE TABLE app.made (id int)", "CREATE"},
        {"TRUNCATE app.items", "TRUNCATE"},
        {"SHOW search_path", "SHOW"},
        {"EXPLAIN SELECT 1", "EXPLAIN"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure("run_query", query_json(c.sql)), refusal(c.word)) << c.sql;
    // A syntax error further in is the server's own sentence.
    EXPECT_EQ(failure("run_query", query_json("SELECT FROM WHERE")), "syntax error at or near \"WHERE\"");
    // TABLE is short for SELECT * FROM and works in a cursor, so it passes although the refusal
    // sentence does not list it.
    EXPECT_EQ(rows("run_query", query_json("TABLE app.items"))["rows"].size(), 2u);
    EXPECT_EQ(rows("run_query", query_json("SELECT label FROM app.items ORDER BY id"))["rows"],
              json::parse(R"([["one"],["two"]])"));
}

// Numbers and booleans keep their JSON types where JSON holds the value exactly.
TEST_F(DatabaseTools, CellsCarryTheirColumnsTypes) {
    // 9007199254740991 is 2^53 - 1, the end of the range in which a double holds every whole
    // number, so the next int8 value goes out as text. A numeric stays a number up to 15
    // significant digits and becomes text at 16. NaN and the infinities have no JSON number, and
    // oids and arrays keep the server's text.
    const struct {
        const char* expression;
        json cell;
    } cases[] = {
        {"1::int2", 1},
        {"(-2147483648)::int4", -2147483648LL},
        {"9007199254740991::int8", 9007199254740991LL},
        {"9007199254740992::int8", "9007199254740992"},
        {"(-9223372036854775808)::int8", "-9223372036854775808"},
        {"1.5::float8", 1.5},
        {"0.1::float4", 0.1},
        {"1e300::float8", 1e300},
        {"'NaN'::float8", "NaN"},
        {"'-Infinity'::float8", "-Infinity"},
        {"12.50::numeric", 12.5},
        {"0.000000000000000000001::numeric", 1e-21},
        {"123456789012345::numeric", 123456789012345LL},
        {"1234567890123456::numeric", "1234567890123456"},
        {"0.1234567890123456::numeric", "0.1234567890123456"},
        {"'NaN'::numeric", "NaN"},
        {"true", true},
        {"false", false},
        {"'1'::text", "1"},
        {"26::oid", "26"},
        {"ARRAY[1, 2]", "{1,2}"},
        {"NULL::int4", nullptr},
    };
    for (const auto& c : cases) {
        const auto answer = rows("run_query", query_json(std::string("SELECT ") + c.expression));
        // A JSON number never equals a JSON string here, so a value sent in the wrong form fails
        // even when the digits agree. The arrays are built by name because nested braces could be
        // read in another way.
        EXPECT_EQ(answer["rows"], json::array({json::array({c.cell})})) << c.expression;
    }
}

TEST_F(DatabaseTools, RefusedBeforeAnyConnection) {
    const std::string refused = "Provide one SQL query of at most 256 KiB.";
    // Nothing is left once the spaces and semicolons are trimmed, so this counts as no query.
    EXPECT_EQ(failure("run_query", query_json(" ;; ")), refused);
    EXPECT_EQ(failure("run_query", query_json("")), refused);
    // The text around the x's takes 9 bytes. 262,144 - 8 of them make 262,145 bytes, one over the
    // limit, and the next line's 262,144 - 9 make exactly 262,144, which is accepted.
    EXPECT_EQ(failure("run_query", query_json("SELECT '" + std::string(262'144 - 8, 'x') + "'")), refused);
    EXPECT_TRUE(tool("run_query", query_json("SELECT '" + std::string(262'144 - 9, 'x') + "'")));
    EXPECT_EQ(failure("run_query", R"({"maxRows":3})"), "“sql” is required.");
    EXPECT_EQ(failure("describe_table", R"({"table":"items"})"), "“schema” is required.");
    // A value that is not a string is treated like a missing one.
    EXPECT_EQ(failure("describe_table", R"({"schema":"app","table":5})"), "“table” is required.");
}

TEST_F(DatabaseTools, WhatAReadOnlyTransactionStopsAndWhatItLetsThrough) {
    // Stopped: statements that write, directly or inside a function.
    EXPECT_EQ(failure("run_query", query_json("SELECT app.sneaky()")),
              "cannot execute INSERT in a read-only transaction");
    // Stopped before the read-only rule comes into play, since an UPDATE cannot be a cursor's
    // query. The INSERT inside the function above gets past that point and meets the transaction's
    // own refusal.
    EXPECT_EQ(failure("run_query", query_json("UPDATE app.items SET label = 'changed'")),
              "This tool runs read-only queries only: send one SELECT, VALUES or WITH query. A statement that starts "
              "with “UPDATE” cannot run here.");
    EXPECT_EQ(failure("run_query", query_json("SELECT nextval('app.counter')")),
              "cannot execute nextval() in a read-only transaction");
    // Here the server turns down the cursor declaration itself, so the sentence speaks of DECLARE
    // CURSOR.
    EXPECT_EQ(failure("run_query", query_json("WITH w AS (DELETE FROM app.items RETURNING id) SELECT * FROM w")),
              "DECLARE CURSOR must not contain data-modifying statements in WITH");
    // A second statement, and then a parameter for which no value is sent. Only the failure is
    // checked, not the wording.
    EXPECT_FALSE(tool("run_query", query_json("SELECT 1; SELECT 2")));
    EXPECT_FALSE(tool("run_query", query_json("SELECT $1")));
    // Let through: functions with effects outside the transaction's data.
    EXPECT_TRUE(tool("run_query", query_json("SELECT pg_advisory_lock(4242), pg_advisory_unlock(4242)")));
    // The call is allowed, but PostgreSQL delivers notifications at commit, and these transactions
    // end with ROLLBACK.
    EXPECT_TRUE(tool("run_query", query_json("SELECT pg_notify('mcp_channel', 'sent from a read-only transaction')")));
    // Still two rows after all the attempts above.
    EXPECT_EQ(rows("run_query", query_json("SELECT count(*) FROM app.items"))["rows"], json::parse(R"([[2]])"));
}

TEST_F(DatabaseTools, CatalogTools) {
    const auto tables = rows("list_tables", "{}");
    EXPECT_EQ(tables["columns"], json::parse(R"(["schema","name","kind","comment"])"));
    // In byte order the underscore sorts before the letter s, so item_view comes first. The
    // sequence and the function are not listed.
    EXPECT_EQ(tables["rows"], json::parse(R"([["app","item_view","view",null],["app","items","table","Things"]])"));

    const auto described = rows("describe_table", R"({"schema":"app","table":"items"})");
    EXPECT_EQ(described["columns"], json::parse(R"(["column","type","nullable","default","constraints","comment"])"));
    // NOT NULL appears as false under nullable and not among the constraints. The default and the
    // check come in the server's own spelling, with casts added.
    const json expected = json::array({json::array({"id", "integer", false, nullptr, "PRIMARY KEY (id)", nullptr}),
                                       json::array({"label", "text", false, "'x'::text", "CHECK ((label <> ''::text))",
                                                    "Shown name"})});
    EXPECT_EQ(described["rows"], expected);
    // Names are matched exactly, without folding case, and an unknown table gives an empty list
    // and no error.
    EXPECT_EQ(rows("describe_table", R"({"schema":"APP","table":"items"})")["rows"], json::array());
}

TEST_F(DatabaseTools, LockWaitsEndWithTheServersLockTimeout) {
    auto holder = scratch->connect();
    ASSERT_TRUE(holder);
    // ACCESS EXCLUSIVE conflicts even with the lock of a plain SELECT. It lasts as long as this
    // transaction, so the holder must stay open during the call below.
    ASSERT_TRUE(sorvel::testing::run_on(*runtime, postgres::simple_query(holder, "BEGIN; LOCK TABLE app.items IN ACCESS EXCLUSIVE MODE")));
    // Takes about five seconds: the lock timeout set at BEGIN runs out well before the statement
    // timeout of 30.
    EXPECT_EQ(failure("run_query", query_json("SELECT * FROM app.items")), "canceling statement due to lock timeout");
    // Frees the table for the tests that follow.
    sorvel::testing::run_on(*runtime, postgres::simple_query(holder, "ROLLBACK"));
}

TEST_F(DatabaseTools, AStoppedBackendEndsWithTheClientDeadline) {
    // The call blocks until it is answered, so it runs on another thread while this one looks for
    // its backend.
    auto pending = std::async(std::launch::async, [] {
        return tool("run_query", query_json("SELECT 'mcp-stop-marker', pg_sleep(5)"));
    });
    auto watcher = scratch->connect();
    ASSERT_TRUE(watcher);
    std::string pid;
    while (pid.empty()) {
        // Repeats until the tool's FETCH shows up as active, which the pg_sleep keeps true for
        // five seconds. The watcher's own query starts with SELECT and so cannot match itself. The
        // coalesce gives an empty string while nothing is found, which keeps the loop going.
        pid = sorvel::testing::scalar(*runtime, watcher,
                                      "SELECT coalesce((SELECT pid::text FROM pg_stat_activity WHERE datname = "
                                      "current_database() AND state = 'active' AND query LIKE 'FETCH % FROM sorvel_read' "
                                      "LIMIT 1), '')");
        if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A stopped process cannot act on the server's own statement timeout or finish its sleep, so
    // only a deadline on the client's side can end the call.
    ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
    const auto answer = pending.get();
    ::kill(std::stoi(pid), SIGCONT);
    // The backend is set going again before this check, because a failed ASSERT returns at once
    // and would leave it stopped during teardown.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The read-only query timed out.");
}

}  // namespace
}  // namespace sorvel::mcp
