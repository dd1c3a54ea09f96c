// A window's consoles at the end of the window, on a real Application with the
// PostgreSQL fixture: the quit answer refuses an open transaction, closing the
// window drops every session of it (open transaction and running query included).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "database/database_test_support.hpp"
#include "app/application.hpp"
#include "coordination/coordination.hpp"
#include "coordination/run_events.hpp"
#include "postgres/client_environment.hpp"
#include "workspace/console_registry.hpp"
#include "support/call_capture.hpp"

namespace sorvel::coordination {
namespace {

using namespace std::chrono_literals;

constexpr const char* window = "project-1";
constexpr const char* open_transaction =
    "Commit or roll back the active transaction before closing this session, changing its connection, changing "
    "projects, or restoring a database.";

// One window bound to a project, plus a monitor connection that belongs to no console. The tests
// count server processes through the monitor, so a session counts as closed when PostgreSQL has
// dropped it, not when the application says so.
class WindowConsoles : public ::testing::Test {
protected:
    void SetUp() override {
        // When this assertion fails, the test body is skipped but TearDown still runs, so removing
        // the window there happens without it having been registered.
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        application.events().set_sink([this](const EventTarget&, std::string_view event, const command::ReplyJson&) {
            std::lock_guard lock(mutex);
            events.emplace_back(event);
        });
        // With a single label, the answer of this window alone decides a request. The exit does
        // nothing, so a completed quit does not end the test process.
        application.shell_control() = ShellControl{.window_labels = [] { return std::vector<std::string>{window}; },
                                                   .exit = [](int) {}};
        auto registry = application.state().project_windows.registry.lock();
        ASSERT_TRUE(registry);
        workspace::ProjectWindow bound;
        bound.project_id = "project-a";
        (*registry)->emplace(window, std::move(bound));
        monitor = testing::connect_or_fail(application.runtime(), testing::fixture_config(service));
    }
    // Drops the window with its consoles while the application and its runtime still exist.
    void TearDown() override { workspace::remove_project_window(application.state().project_windows, window); }

    // The keys are spelled as the command reads them from JSON, and the port is converted because
    // the fixture keeps it as text.
    nlohmann::json connection_config() const {
        return {{"name", "fixture"},         {"host", service.host},         {"port", std::stoi(service.port)},
                {"database", service.database}, {"user", service.user},         {"password", service.password},
                {"tls", "disable"},           {"readOnly", false},            {"searchPath", nullptr},
                {"sslRootCert", nullptr},     {"ssh", nullptr}};
    }
    command::CommandOutcome call(std::string name, nlohmann::json payload) {
        return testing::call_command(application, std::move(name), std::move(payload), window);
    }
    // Both backends (SQL and Control) of a connected console.
    std::string backends(std::optional<std::string> session_id) {
        // Gives "none" when the console is missing, cannot be locked or has no session, and
        // otherwise both process ids as "sql,control", ready for an SQL in (...) list. Tests rule
        // out "none" before they put the text into a query.
        auto console = workspace::find_console_session(application.state().project_windows, window, session_id);
        if (!console) return "none";
        auto locked = database::lock_console_session(*console);
        if (!locked || !(*locked)->database_session) return "none";
        const auto& session = *(*locked)->database_session;
        return std::to_string(postgres::server_backend_pid(*session.sql)) + "," +
               std::to_string(postgres::server_backend_pid(*session.control));
    }
    // The count comes back as text, hence comparisons with "4" or "0". The default condition
    // "true" changes nothing.
    std::string sorvel_backends(const std::string& pids, const std::string& extra = "true") {
        return testing::scalar(application.runtime(), monitor,
                               "select count(*) from pg_stat_activity where application_name = 'Sorvel' and pid in (" +
                                   pids + ") and " + extra);
    }
    // Polls up to 5 seconds: the sessions close in the background.
    std::string settled_count(const std::string& pids, const std::string& expected, const std::string& extra = "true") {
        std::string count;
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
            // Stops at the first match; after the deadline the last count is returned, so a failed
            // comparison shows how many were left.
            if ((count = sorvel_backends(pids, extra)) == expected) break;
            std::this_thread::sleep_for(50ms);
        }
        return count;
    }
    // Looks at what has been recorded so far and does not wait.
    bool saw(const std::string& event) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    Scope scope() { return application.coordination_scope(); }

    // Declared first and so destroyed last: the monitor lets go of its connection before the
    // runtime it was opened on goes away.
    app::Application application{app::generate_app_context()};
    testing::PostgresService service;
    postgres::SharedConnection monitor;
    std::mutex mutex;
    std::vector<std::string> events;
};

// Two consoles, shared and "tab-2", hold two connections each, which makes 4 backends. The refused
// quit must leave the 4 alone; the closed window must bring them to 0.
TEST_F(WindowConsoles, QuitAnswerRefusesAnOpenTransactionAndClosingTheWindowEndsEverySession) {
    ASSERT_TRUE(call("connect_database", {{"config", connection_config()}}).has_value());
    ASSERT_TRUE(call("connect_database", {{"sessionId", "tab-2"}, {"config", connection_config()}}).has_value());
    const std::string shared = backends(std::nullopt), independent = backends("tab-2");
    ASSERT_NE(shared, "none");
    ASSERT_NE(independent, "none");
    // Without a sessionId the statement goes to the shared console, so the transaction is open
    // there and "tab-2" stays idle.
    auto began = call("execute_query", {{"sql", "BEGIN"}});
    ASSERT_TRUE(began.has_value()) << began.error().dump();

    auto id = coordination::start_coordination(scope(), CoordinationKind::quit);
    ASSERT_TRUE(id.has_value()) << id.error();
    // The window reports its work as saved, yet the open transaction turns the answer into a
    // refusal.
    auto answer = call("quit_ready", {{"saved", true}, {"requestId", *id}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), open_transaction);
    // There is no wait here: the cancellation has to be sent before the refused answer returns.
    EXPECT_TRUE(saw("workspace-quit-cancelled"));
    // The record must be back at none, otherwise the next request would be turned away as a second
    // one.
    auto kind = application.state().project_windows.coordination.with([](CoordinationRecord& record) { return record.kind; });
    EXPECT_TRUE(kind && *kind == CoordinationKind::none);
    // Refused: no console was closed, the transaction is untouched.
    EXPECT_EQ(sorvel_backends(shared + "," + independent), "4");
    // One of the two backends: BEGIN ran on the SQL connection, and the Control connection has no
    // transaction.
    EXPECT_EQ(sorvel_backends(shared, "state = 'idle in transaction'"), "1");

    // A long statement on the independent console: closing the window cancels it.
    auto running = std::async(std::launch::async, [&] {
        // Needs its own thread, because the call blocks until the statement ends.
        return call("execute_query", {{"sessionId", "tab-2"}, {"sql", "select pg_sleep(60)"}});
    });
    // Waits until the server runs the statement; closing the window earlier could find nothing to
    // cancel. The monitor's own query contains the same text, but its process id is not in the
    // list.
    ASSERT_EQ(settled_count(independent, "1", "state = 'active' and query like '%pg_sleep(60)%'"), "1");

    coordination::handle_window_destroyed(scope(), window);
    auto cancelled = running.get();
    ASSERT_FALSE(cancelled.has_value());
    ASSERT_TRUE(cancelled.error().is_object()) << cancelled.error().dump();
    // 57014 is PostgreSQL's code for a cancelled query, so the statement was cancelled on the
    // server and its caller did not just lose the connection.
    EXPECT_EQ(cancelled.error()["code"], "57014") << cancelled.error().dump();
    EXPECT_EQ(settled_count(shared + "," + independent, "0"), "0");
}

// An answer closes the idle sessions before its request id matters. Once the window has no project
// there are no consoles left to object, and the answer with the right id is accepted.
TEST_F(WindowConsoles, QuitAnswerClosesIdleSessionsAndAWindowWithoutProjectAgrees) {
    ASSERT_TRUE(call("connect_database", {{"config", connection_config()}}).has_value());
    const std::string shared = backends(std::nullopt);
    auto id = coordination::start_coordination(scope(), CoordinationKind::quit);
    ASSERT_TRUE(id.has_value()) << id.error();

    auto answer = call("quit_ready", {{"saved", true}});  // no request id: closes, then is ignored
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(settled_count(shared, "0"), "0");
    // The console is still there but has no session, so the query fails with a request to connect.
    auto disconnected = call("execute_query", {{"sql", "select 1"}});
    ASSERT_FALSE(disconnected.has_value());
    ASSERT_TRUE(disconnected.error().is_object()) << disconnected.error().dump();
    EXPECT_EQ(disconnected.error()["message"], "Connect to a PostgreSQL database first.");

    workspace::remove_project_window(application.state().project_windows, window);
    EXPECT_TRUE(call("quit_ready", {{"saved", true}, {"requestId", *id}}).has_value());
    // Neither the ignored answer nor the missing project may count as a refusal.
    EXPECT_FALSE(saw("workspace-quit-cancelled"));
}

}  // namespace
}  // namespace sorvel::coordination
