/*
 * Runs the commands that open, list and close a window's database consoles against the PostgreSQL
 * fixture. The test class registers one project window, starts the command coroutines on the
 * application's runtime and blocks until they answer. Many tests then look behind the answer, at
 * the console's operation guard or its SQL and Control connections, to see that a refusal left the
 * session usable or that a close ended it. Refusals are compared as exact sentences, so a changed
 * wording fails here. The last test destroys an application whose console is still connected.
 */
#include <chrono>
#include <thread>

#include <asio/ip/tcp.hpp>

#include "app/application.hpp"
#include "postgres/client_environment.hpp"
#include "workspace/console_registry.hpp"
#include "database_test_support.hpp"
#include "ipc/connections.hpp"

namespace sorvel::ipc {
namespace {

using namespace std::chrono_literals;
using database::ConsoleOperation;
using testing::fixture_config;
using testing::run_on;
using testing::scalar;

constexpr const char* open_transaction =
    "Commit or roll back the active transaction before closing this session, changing its connection, changing "
    "projects, or restoring a database.";

class ConsoleCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        testing::register_project_window(app, context.window_label, "project-a");
    }
    void TearDown() override {
        // Connections close before the runtime goes.
        workspace::remove_project_window(app.state().project_windows, context.window_label);
    }

    // Blocks the test thread until the coroutine has finished on the runtime.
    template <class T>
    T run(asio::awaitable<T> task) {
        return run_on(app.runtime(), std::move(task));
    }
    // Folds success and failure into one JSON value: a reply with "sessionId" is a connection, one
    // with "message" is an error.
    command::ReplyJson connect(std::optional<std::string> id, model::ConnectionConfig config) {
        auto outcome = run(connect_database(context, app.state().project_windows, std::move(id), std::move(config)));
        return outcome ? *outcome : outcome.error();
    }
    // Without an id this is the window's shared console. A failed lookup is recorded and gives a
    // null console, because EXPECT does not stop the test.
    database::ConsoleSession console(std::optional<std::string> id = {}) {
        auto found = workspace::find_console_session(app.state().project_windows, context.window_label, id);
        EXPECT_TRUE(found) << (found ? "" : found.error());
        return found ? *found : nullptr;
    }
    // Returns a copy made under the console lock, so tests can use the connections after the lock
    // is released. A console without a session gives an empty DatabaseSession.
    database::DatabaseSession session(std::optional<std::string> id = {}) {
        auto locked = database::lock_console_session(console(id));
        return (*locked)->database_session.value_or(database::DatabaseSession{});
    }
    // Errors come either as an object with a message or as a bare string. A success becomes
    // "succeeded", so an unexpected one fails the comparison with a readable text.
    command::ReplyJson message_of(const command::CommandOutcome& outcome) {
        if (outcome) return "succeeded";
        return outcome.error().is_object() ? outcome.error()["message"] : outcome.error();
    }

    app::Application app{app::AppConfig{}};
    // Built from `app`, which therefore has to be declared before it. It is not const because one
    // test switches the window label.
    command::CommandContext context = app.context("project-1");
    testing::PostgresService service;
};

TEST_F(ConsoleCommandsTest, ConnectAnswersConnectionInfoAndCountsSessions) {
    auto config = fixture_config(service);
    // A name of blanks counts as none; the reply below carries the database name instead.
    config.name = "  ";
    auto first = connect(std::nullopt, config);
    ASSERT_TRUE(first.contains("sessionId")) << first.dump();
    std::vector<std::string> keys;
    // The expected keys are not in alphabetical order, so this also pins the order in which the
    // reply is written.
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"readOnly", "sessionId", "name", "database", "user", "serverVersion",
                                              "host", "port"}));
    EXPECT_EQ(first["name"], service.database);
    EXPECT_EQ(first["user"], service.user);
    EXPECT_EQ(first["port"], std::stoi(service.port));

    auto tested = run(test_database_connection(context, config));
    ASSERT_TRUE(tested);
    EXPECT_EQ((*tested)["sessionId"], "");
    // The id shows that a hyphen, a colon and an underscore are accepted. The connection test in
    // between takes a number too: if the first session is 1, the test uses 2 and this one is 3,
    // hence the + 2.
    auto second = connect("tab-2:x_y", config);
    EXPECT_EQ(std::stoull(second["sessionId"].get<std::string>()),
              std::stoull(first["sessionId"].get<std::string>()) + 2);
    // Two connections per console, distinct backends.
    const auto pair = session("tab-2:x_y");
    EXPECT_NE(postgres::server_backend_pid(*pair.sql), postgres::server_backend_pid(*pair.control));
    // The recorded process id is that of the SQL connection, not of Control.
    EXPECT_EQ(pair.backend_pid, postgres::server_backend_pid(*pair.sql));
}

// A failure names the command and the session it was opening. Both cases stop at the SQL session,
// the first of the two.
TEST_F(ConsoleCommandsTest, ConnectionFailuresCarryTheStageLine) {
    auto config = fixture_config(service);
    config.password = "wrong";
    auto refused = connect(std::nullopt, config);
    EXPECT_EQ(refused["code"], "28P01");
    EXPECT_EQ(refused["detail"], "Connection stage: Connect / SQL session.");

    asio::io_context io;
    // Port 0 lets the system pick a free port. Closing the acceptor leaves a known port where
    // nothing listens, so the connection is refused.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    config = fixture_config(service);
    config.port = probe.local_endpoint().port();
    probe.close();
    auto closed = run(test_database_connection(context, config));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error()["message"], "error connecting to server");
    const std::string detail = closed.error()["detail"];
    EXPECT_NE(detail.find("Connection refused"), std::string::npos);
    EXPECT_TRUE(detail.ends_with("\nConnection stage: Test Connection / SQL session.")) << detail;
    // No server took part, so there is no code to report.
    EXPECT_FALSE(closed.error().contains("code"));

    config.host = " ";
    // The comparison is with the whole object: a blank host is rejected with a message alone,
    // without a stage line.
    EXPECT_EQ(connect(std::nullopt, config), command::ReplyJson({{"message", "Enter a valid host."}}));
}

// The search path must arrive as a value and never run as SQL, and both connections of the console
// must get the same settings.
TEST_F(ConsoleCommandsTest, ReadOnlySourceWithAHostileSearchPath) {
    // A separate connection without the read-only setting creates the table, and later checks that
    // it is still there.
    auto admin = testing::connect_or_fail(app.runtime(), fixture_config(service));
    ASSERT_TRUE(admin);
    ASSERT_EQ(scalar(app.runtime(), admin, "CREATE TABLE IF NOT EXISTS victim(a int); SELECT 'ok'"), "ok");
    auto config = fixture_config(service);
    config.read_only = true;
    // Three quoted names: one with an apostrophe, one with a comma, and one that would drop the
    // table if the path were pasted into a statement.
    const std::string path = R"("it's", "a,b", "'; DROP TABLE victim; --")";
    config.search_path = path;
    auto info = connect(std::nullopt, config);
    ASSERT_EQ(info["readOnly"], true) << info.dump();
    const auto pair = session();
    for (const auto& connection : {pair.sql, pair.control}) {
        EXPECT_EQ(scalar(app.runtime(), connection, "SHOW default_transaction_read_only"), "on");
        EXPECT_EQ(scalar(app.runtime(), connection, "SHOW search_path"), path);
    }
    EXPECT_EQ(scalar(app.runtime(), admin, "SELECT to_regclass('public.victim') IS NOT NULL"), "t");
    // The setting has to be enforced by the server: 25006 is its code for a write in a read-only
    // transaction.
    auto write = run(postgres::simple_query(pair.sql, "CREATE TABLE public.nope(a int)"));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().code, "25006");
    // An empty path is a path too.
    config.read_only = false;
    config.search_path = "";
    // No id, so this replaces the session of the same shared console, and session() below returns
    // the new one.
    connect(std::nullopt, config);
    EXPECT_EQ(scalar(app.runtime(), session().sql, "SHOW search_path"), "");
}

// Reconnect, disconnect and close are each refused while a transaction is open, and the session
// survives them. After COMMIT the close goes through.
TEST_F(ConsoleCommandsTest, OpenTransactionRefusesCloseAndReconnect) {
    ASSERT_TRUE(connect("c1", fixture_config(service)).contains("sessionId"));
    const auto pair = session("c1");
    // The server tracks no activity for this backend; the refusal must not depend on it.
    ASSERT_EQ(scalar(app.runtime(), pair.sql, "SET track_activities = off; BEGIN; SELECT 'in'"), "in");
    EXPECT_EQ(connect("c1", fixture_config(service))["message"], open_transaction);
    EXPECT_EQ(message_of(run(disconnect_database(context, app.state().project_windows, "c1"))), open_transaction);
    EXPECT_EQ(message_of(run(close_database_session(context, app.state().project_windows, "c1"))), open_transaction);
    EXPECT_EQ(scalar(app.runtime(), pair.sql, "SELECT 'still here'"), "still here");

    auto statuses = run(database_session_statuses(context, app.state().project_windows));
    ASSERT_TRUE(statuses);
    // Entry 0 is the shared console, so "c1" is entry 1.
    EXPECT_EQ((*statuses)[1]["transaction"], command::ReplyJson({{"state", "transaction"}, {"gridPending", false}}));

    ASSERT_EQ(scalar(app.runtime(), pair.sql, "COMMIT; SELECT 'done'"), "done");
    // Keeps a handle to the console from before the close, to show that an old handle cannot start
    // new work.
    auto held = console("c1");
    EXPECT_TRUE(run(close_database_session(context, app.state().project_windows, "c1")));
    // After the close the id is unknown to the window, so a disconnect fails at the lookup. The
    // held console is still reachable, but answers that it has been closed.
    EXPECT_EQ(message_of(run(disconnect_database(context, app.state().project_windows, "c1"))), "Connect this console before using its session.");
    auto old = database::begin_console_operation(held, ConsoleOperation::transaction);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message, "This console session has been closed.");
}

// Two things can refuse a connection change: the mark set by an operation guard, and a connection
// that is still busy without any mark. The test holds both, then drops the mark to reach the
// second.
TEST_F(ConsoleCommandsTest, BusyConsolesRefuseConnectionChanges) {
    ASSERT_TRUE(connect(std::nullopt, fixture_config(service)).contains("sessionId"));
    auto guard = database::begin_console_operation(console(), ConsoleOperation::query);
    ASSERT_TRUE(guard);
    auto sql = guard->snapshot()->sql;
    // Started directly on the connection, not through a command, so the guard above is the one
    // mark on the console.
    auto sleeping = asio::co_spawn(app.runtime().io(), postgres::simple_query(sql, "SELECT pg_sleep(30)"),
                                   asio::use_future);
    EXPECT_EQ(message_of(run(disconnect_database(context, app.state().project_windows, std::nullopt))),
              "Wait for the running query to finish or cancel it first.");
    auto statuses = run(database_session_statuses(context, app.state().project_windows));
    ASSERT_TRUE(statuses);
    // A busy console puts the error in its own entry and has a null transaction; the call as a
    // whole succeeds.
    EXPECT_EQ((*statuses)[0]["error"]["message"], "Wait for the running query to finish or cancel it first.");
    EXPECT_TRUE((*statuses)[0]["transaction"].is_null());
    // Without the mark (a request left to drain), the connection itself answers busy.
    guard->release();
    // Gives pg_sleep time to be under way, so that the refusal comes from the connection itself.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(message_of(run(disconnect_database(context, app.state().project_windows, std::nullopt))),
              "The PostgreSQL session is busy. Try again when the query finishes.");
    EXPECT_TRUE(run(postgres::cancel_running(sql, app.runtime().blocking_pool().get_executor())));
    // get() waits until the cancelled query has come back. The connection is free after that, and
    // the disconnect can succeed.
    EXPECT_EQ(sleeping.get().error().code, "57014");
    EXPECT_TRUE(run(disconnect_database(context, app.state().project_windows, std::nullopt)));
    // A disconnect keeps the console and removes its session, so the answer is to connect first,
    // not that the console was closed.
    auto after = database::begin_console_operation(console(), ConsoleOperation::query);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "Connect to a PostgreSQL database first.");
}

// The first operation after the loss gets the server's own reason, the status list shows the lost
// connection, and later operations see a console without a session.
TEST_F(ConsoleCommandsTest, TerminatedBackendIsReportedAsTheLostConnection) {
    ASSERT_TRUE(connect(std::nullopt, fixture_config(service)).contains("sessionId"));
    const auto pair = session();
    auto admin = testing::connect_or_fail(app.runtime(), fixture_config(service));
    ASSERT_EQ(scalar(app.runtime(), admin, "SELECT pg_terminate_backend(" + std::to_string(pair.backend_pid) + ")"),
              "t");
    // Waits at most 100 times 20 ms, about 2 seconds, for the client side to notice the end of the
    // connection.
    for (int i = 0; i < 100 && !database::session_connection_closed(*pair.sql); ++i) std::this_thread::sleep_for(20ms);
    auto refused = database::begin_console_operation(console(), ConsoleOperation::query);
    ASSERT_FALSE(refused);
    // 57P01 is the server's code for a connection ended by an administrator.
    EXPECT_EQ(refused.error().code, "57P01");
    EXPECT_EQ(refused.error().message, "terminating connection due to administrator command");

    auto statuses = run(database_session_statuses(context, app.state().project_windows));
    ASSERT_TRUE(statuses);
    EXPECT_EQ((*statuses)[0]["transaction"],
              command::ReplyJson({{"state", "idle"}, {"gridPending", false}, {"connectionLost", true}}));
    auto cleared = database::begin_console_operation(console(), ConsoleOperation::query);
    EXPECT_EQ(cleared.error().message, "Connect to a PostgreSQL database first.");
}

// The old session must stay in place until the new connection stands. A wrong password therefore
// leaves the same connection id, and queries still work.
TEST_F(ConsoleCommandsTest, FailedReconnectKeepsTheWorkingSession) {
    auto first = connect(std::nullopt, fixture_config(service));
    auto config = fixture_config(service);
    config.password = "wrong";
    EXPECT_EQ(connect(std::nullopt, config)["code"], "28P01");
    EXPECT_EQ(session().connection_id, first["sessionId"]);
    EXPECT_EQ(scalar(app.runtime(), session().sql, "SELECT 3"), "3");
}

TEST_F(ConsoleCommandsTest, SessionIdsAndTheConsoleLimit) {
    // Too short, too long, and three with a character that is not allowed. 128 characters is the
    // longest accepted length: the id of that size further down gets past this check and fails on
    // the limit.
    for (const std::string& id : std::vector<std::string>{"", std::string(129, 'a'), "a.b", "a b", "é"}) {
        EXPECT_EQ(message_of(run(close_database_session(context, app.state().project_windows, id))), "Choose a valid console session identifier.");
        EXPECT_EQ(message_of(run(disconnect_database(context, app.state().project_windows, id))), "Choose a valid console session identifier.");
    }
    // Closing a valid but unknown id succeeds with null, while disconnecting an unknown one is an
    // error.
    EXPECT_EQ(run(close_database_session(context, app.state().project_windows, "unknown")), command::ReplyJson(nullptr));
    auto bad_target = fixture_config(service);
    // Port 0 fails validation without reaching the server, but the console is registered first.
    // Each failed attempt in the loop therefore fills a slot.
    bad_target.port = 0;
    for (std::size_t i = 0; i < workspace::max_independent_consoles; ++i) {
        EXPECT_EQ(connect("s" + std::to_string(i), bad_target)["message"],
                  "Port must be an integer between 1 and 65535.");
    }
    // With the slots full, a new id is refused for the limit and not for its bad port, so the
    // limit is checked first.
    EXPECT_EQ(connect(std::string(128, 'z'), bad_target)["message"],
              "Close an independent console session before opening another one.");
    // A disconnect leaves "s0" registered and frees no slot.
    EXPECT_TRUE(run(disconnect_database(context, app.state().project_windows, "s0")));
    // "s63" already has its slot from the loop, so it can connect even at the limit.
    EXPECT_TRUE(connect("s63", fixture_config(service)).contains("sessionId"));
    EXPECT_TRUE(run(close_database_session(context, app.state().project_windows, "s0")));
    // The close above freed a slot. The connection fails, but the id takes the slot, as the count
    // below confirms: the shared console plus a full set.
    EXPECT_TRUE(connect("new-one", bad_target).contains("message"));

    auto statuses = run(database_session_statuses(context, app.state().project_windows));
    ASSERT_TRUE(statuses);
    EXPECT_EQ((*statuses)[0], command::ReplyJson({{"sessionId", nullptr}, {"transaction", nullptr}}));
    EXPECT_EQ(statuses->size(), 1 + workspace::max_independent_consoles);

    // While a window change is held, even listing the statuses is refused.
    auto change = workspace::begin_window_change(app.state().project_windows, context.window_label);
    ASSERT_TRUE(change);
    EXPECT_EQ(run(database_session_statuses(context, app.state().project_windows)).error(), "A project or console change is already in progress.");
    change->release();
    context.window_label = "project-9";
    EXPECT_EQ(message_of(run(disconnect_database(context, app.state().project_windows, std::nullopt))), "Open a project before connecting.");
    // TearDown removes the window by this label, so it has to be set back.
    context.window_label = "project-1";
}

}  // namespace
}  // namespace sorvel::ipc

namespace sorvel::ipc {
namespace {

// The application goes down with a connected console: the runtime stops
// first, then the consoles release their connections.
TEST(ApplicationShutdown, ConnectedConsolesDoNotOutliveTheRuntimeBadly) {
    auto service = testing::postgres_service();
    ASSERT_TRUE(service);
    // Held by pointer so that the test decides when the destructor runs.
    auto application = std::make_unique<app::Application>(app::AppConfig{});
    command::CommandContext context = application->context("project-1");
    {
        // The block ends the registry lock before connect_database needs the registry.
        auto registry = application->state().project_windows.registry.lock();
        ASSERT_TRUE(registry);
        (*registry)->emplace("project-1", workspace::ProjectWindow{});
    }
    auto connected = run_on(application->runtime(), connect_database(context, application->state().project_windows, "one", testing::fixture_config(*service)));
    ASSERT_TRUE(connected);
    // Unlike the test class above, nothing removes the window first, so the destructor meets a
    // live console. The test passes if this returns without a crash or a hang.
    application.reset();
}

}  // namespace
}  // namespace sorvel::ipc
