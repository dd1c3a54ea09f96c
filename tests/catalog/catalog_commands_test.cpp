// Catalog reads over a connection of their own and over a console's connection pair.

#include <csignal>
#include <chrono>
#include <thread>

#include <sys/types.h>

#include "catalog/catalog_commands.hpp"
#include "catalog/scratch_database.hpp"
#include "catalog/session_catalog.hpp"
#include "common/deadline.hpp"

namespace sorvel::catalog {
namespace {

using namespace std::chrono_literals;
using testing::run_on;

// All tests share one scratch database and one runtime, created once for the suite, so table
// changes carry over from test to test. The first test counts two tables and the second drops
// `app.gone`, which means they rely on running in the order they are written.
class CatalogCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        // Held by plain pointers so that the suite hooks decide when they are created and
        // destroyed, not static initialization.
        runtime = new command::Runtime();
        scratch = new testing::ScratchDatabase(*runtime, service, "sorvel_catalog_commands");
        scratch->run("CREATE SCHEMA app; CREATE TABLE app.items (id int PRIMARY KEY, label text); CREATE TABLE app.gone (x int);");
    }
    static void TearDownTestSuite() {
        // The scratch database was built on the runtime, so it has to go first.
        delete scratch;
        delete runtime;
    }

    // A console whose SQL and Control sessions are connected to the scratch database.
    database::ConsoleSession connected_console() const {
        // Fills in the session by hand instead of running a connect command. The backend id
        // recorded is that of the SQL session; the Control session runs on a different server
        // process.
        auto console = database::new_console_session();
        database::DatabaseSession session;
        session.sql = scratch->connect();
        session.control = scratch->connect();
        session.backend_pid = postgres::server_backend_pid(*session.sql);
        (**database::lock_console_session(console)).database_session = session;
        return console;
    }
    // Returns a copy, and the lock ends with the statement. Holding it any longer could block the
    // catalog load that the tests run next.
    static database::DatabaseSession session_of(const database::ConsoleSession& console) {
        return *(**database::lock_console_session(console)).database_session;
    }
    // Turns success into the word "loaded", so a test can check either result with a single string
    // comparison.
    std::string load_error(database::ConsoleSession console, std::optional<CatalogLoadRequest> request = std::nullopt) const {
        auto loaded = run_on(*runtime, load_session_catalog(std::move(request), std::move(console)));
        return loaded ? "loaded" : loaded.error().message;
    }

    static inline testing::PostgresService service;
    static inline command::Runtime* runtime = nullptr;
    static inline testing::ScratchDatabase* scratch = nullptr;
};

// No request means a full load, which leaves `catalog` unset and lists the tables. A summary
// request sets it.
TEST_F(CatalogCommandsTest, IntrospectSourceLoadsEachModeOnItsOwnConnection) {
    auto full = run_on(*runtime, introspect_source(scratch->config(), std::nullopt));
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_FALSE(full->catalog);
    EXPECT_EQ(full->tables.size(), 2u);
    std::optional<CatalogLoadRequest> summary_request = CatalogLoadRequest(SummaryLoad{});
    auto summary = run_on(*runtime, introspect_source(scratch->config(), summary_request));
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->catalog);

    // Limits are checked before any connection is tried: this port has no server.
    auto closed = scratch->config();
    closed.port = 1;
    DetailsLoad too_many;
    // One more than the 16 schemas allowed. The repeated name still counts 17 times.
    too_many.schemas.assign(17, "app");
    std::optional<CatalogLoadRequest> too_many_request = CatalogLoadRequest(too_many);
    auto refused = run_on(*runtime, introspect_source(closed, too_many_request));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Request at most 32 catalog tables and 16 schemas with valid names.");
    // Without a request there is no limit to break, so the same settings now fail while
    // connecting. This confirms that the refusal above came before any attempt to connect.
    auto unreachable = run_on(*runtime, introspect_source(closed, std::nullopt));
    ASSERT_FALSE(unreachable);
    EXPECT_NE(unreachable.error().detail.value_or("").find("Connection stage: Introspect / SQL session."), std::string::npos);
}

// There are two layers to the answer: an error for an unusable name, and an empty success for a
// name that is well formed but gives no relation, such as a dropped table or a system one.
TEST_F(CatalogCommandsTest, IntrospectTableAnswersTheRelationOrNothing) {
    auto items = run_on(*runtime, introspect_table(scratch->config(), "app", "items"));
    ASSERT_TRUE(items && *items);
    EXPECT_EQ((*items)->columns.size(), 2u);
    scratch->run("DROP TABLE app.gone");
    for (auto [schema, name] : {std::pair{"app", "gone"}, std::pair{"pg_catalog", "pg_class"}}) {
        auto none = run_on(*runtime, introspect_table(scratch->config(), schema, name));
        ASSERT_TRUE(none) << none.error().message;
        EXPECT_FALSE(*none) << name;
    }
    // Covers an empty schema, a 513-character name and a name with a zero byte inside. The
    // explicit length 3 is needed because a string built from the literal alone would end at that
    // byte.
    for (auto [schema, name] : {std::pair<std::string, std::string>{"", "t"}, {"app", std::string(513, 'x')}, {"app", std::string("a\0b", 3)}}) {
        auto refused = run_on(*runtime, introspect_table(scratch->config(), schema, name));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "Select a valid table from the database explorer.");
    }
}

// The load must give the right answer without ending, committing or aborting what the user has
// open on the SQL session, and must leave Control idle afterwards.
TEST_F(CatalogCommandsTest, ConsoleLoadLeavesTheUserTransactionAlone) {
    auto console = connected_console();
    auto session = session_of(console);
    ASSERT_TRUE(run_on(*runtime, postgres::simple_query(session.sql, "BEGIN; INSERT INTO app.items VALUES (1, 'a')")));
    auto loaded = run_on(*runtime, load_session_catalog(std::nullopt, console));
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_FALSE(loaded->catalog);
    EXPECT_EQ(postgres::transaction_state(*session.sql), postgres::TransactionState::in_transaction);
    EXPECT_EQ(postgres::transaction_state(*session.control), postgres::TransactionState::idle);

    // The division by zero aborts the open transaction. PostgreSQL then rejects ordinary
    // statements on that session until a rollback, so a load that depended on running them there
    // would fail.
    ASSERT_FALSE(run_on(*runtime, postgres::simple_query(session.sql, "SELECT 1/0")));
    std::optional<CatalogLoadRequest> summary = CatalogLoadRequest(SummaryLoad{});
    auto aborted = run_on(*runtime, load_session_catalog(summary, console));
    ASSERT_TRUE(aborted) << aborted.error().message;
    EXPECT_EQ(aborted->search_path, std::vector<std::string>{"public"});
    EXPECT_EQ(postgres::transaction_state(*session.sql), postgres::TransactionState::failed);
    // Ends the aborted transaction, and the inserted row goes with it.
    run_on(*runtime, postgres::simple_query(session.sql, "ROLLBACK"));
}

// Each block holds one kind of operation, and leaving the block releases it. The final load
// succeeds, which shows that neither those operations nor the refused requests left the console
// marked as busy.
TEST_F(CatalogCommandsTest, ConsoleLoadIsRefusedWhileTheConsoleIsBusy) {
    auto console = connected_console();
    {
        auto query = database::begin_console_operation(console, database::ConsoleOperation::query);
        ASSERT_TRUE(query);
        EXPECT_EQ(load_error(console), "Wait for the running query to finish or cancel it first.");
    }
    {
        auto refresh = database::begin_console_operation(console, database::ConsoleOperation::schema_refresh);
        ASSERT_TRUE(refresh);
        EXPECT_EQ(load_error(console), "Wait for schema refresh to finish.");
    }
    DetailsLoad too_many;
    // One more than the 32 tables allowed.
    too_many.tables.assign(33, CatalogRelation{"app", "items"});
    std::optional<CatalogLoadRequest> request = CatalogLoadRequest(too_many);
    EXPECT_EQ(load_error(console, request), "Request at most 32 catalog tables and 16 schemas with valid names.");
    EXPECT_EQ(load_error(database::new_console_session()), "Connect to a PostgreSQL database first.");
    EXPECT_EQ(load_error(console), "loaded");
}

TEST_F(CatalogCommandsTest, ADroppedLoadKeepsTheConsoleMarkedUntilItsRollback) {
    auto console = connected_console();
    // A stopped Control backend answers neither the load, its cancel nor the owed ROLLBACK, so the
    // mark must still stand however long the test takes to look; the cluster runs as this user or
    // as postgres under root, so the signal is ours to send.
    const auto control_pid = static_cast<pid_t>(postgres::server_backend_pid(*session_of(console).control));
    ASSERT_EQ(::kill(control_pid, SIGSTOP), 0);
    // The deadline abandons the load after 300 ms, while its statement on the stopped backend is
    // still unanswered.
    auto dropped = run_on(*runtime, with_deadline(load_session_catalog(std::nullopt, console), 300ms));
    EXPECT_FALSE(dropped);
    auto refused = database::begin_console_operation(console, database::ConsoleOperation::query);
    EXPECT_FALSE(refused);
    // The checks between the two signals do not abort the test, so SIGCONT is still sent when one
    // fails. An ASSERT here could leave the server process stopped.
    if (!refused) {
        EXPECT_EQ(refused.error().message, "Wait for schema refresh to finish.");
    }
    ASSERT_EQ(::kill(control_pid, SIGCONT), 0);

    bool accepted = false;
    // Tries up to 100 times with 100 ms between, about 10 seconds in all, because the rollback
    // finishes in the background with nothing to wait on.
    for (int attempt = 0; attempt < 100 && !accepted; ++attempt) {
        std::this_thread::sleep_for(100ms);
        // The operation is a temporary, so an accepted one is released again at the end of this
        // statement.
        accepted = database::begin_console_operation(console, database::ConsoleOperation::query).has_value();
    }
    ASSERT_TRUE(accepted) << "the background rollback never cleared the mark";
    // An idle Control session shows that the rollback really ran and the mark was not just cleared
    // early.
    EXPECT_EQ(postgres::transaction_state(*session_of(console).control), postgres::TransactionState::idle);
}

}  // namespace
}  // namespace sorvel::catalog
