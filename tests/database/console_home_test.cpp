// The console commands start on their console connection's own thread when
// the console has an open connection, else on the runtime's workers; either
// way they answer as the interface expects, across a lost connection and a
// reconnect.

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "app/command_runner.hpp"
#include "database_test_support.hpp"
#include "support/call_capture.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::app {
namespace {

using namespace std::chrono_literals;
using command::ReplyJson;

constexpr const char* window = "project-1";

// Where a probe command's body ran: as it started, and after a round trip on
// the connection it was handed (none: no round trip).
struct Seen {
    postgres::SharedConnection connection;
    std::thread::id started, after_round_trip;
    bool started_on_workers = false;
};

// Reads the thread id before and after the query, because a coroutine may resume on another thread
// than the one it was suspended on. The unnamed last argument takes the session id, which the
// probe has no use for.
asio::awaitable<command::CommandOutcome> probe(command::CommandContext& context, Seen& seen, std::optional<std::string>) {
    seen.started = std::this_thread::get_id();
    seen.started_on_workers = context.runtime.io().get_executor().running_in_this_thread();
    if (seen.connection) {
        auto answer = co_await postgres::simple_query(seen.connection, "SELECT 1");
        if (!answer) co_return command::fail(answer.error().message);
    }
    seen.after_round_trip = std::this_thread::get_id();
    co_return ReplyJson("probed");
}

// Starts the probe the way the console commands start, and waits for its reply.
command::CommandOutcome call_probe(Application& application, Seen& seen, std::optional<std::string> session_id) {
    // Shared with the reply callback, which may still hold the promise after the wait below has
    // given up.
    auto promise = std::make_shared<std::promise<command::CommandOutcome>>();
    auto answer = promise->get_future();
    command::CommandCall call;
    call.name = "probe";
    // Without an id the key is left out of the payload altogether, not sent as null.
    call.payload = session_id ? nlohmann::json{{"sessionId", *session_id}} : nlohmann::json::object();
    call.window_label = window;
    call.reply = command::ReplyChannel([promise](command::CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
    // std::ref makes the probe write into the caller's Seen; a plain argument would be copied and
    // the test would read empty fields.
    spawn_console_task<args::OptText>(application, call, {"sessionId"}, with_parts(probe, std::ref(seen)));
    // A reply that does not come within 30 seconds becomes a failed outcome, so the test reports
    // it instead of hanging in get().
    if (answer.wait_for(30s) != std::future_status::ready) return command::fail("no reply");
    return answer.get();
}

// Posts a task to the executor and blocks until it has told its thread's id. Calling this from the
// executor's own single thread would deadlock, since the task could not run while the caller
// waits.
std::thread::id thread_of(const asio::any_io_executor& executor) {
    return asio::post(executor, asio::use_future([] { return std::this_thread::get_id(); })).get();
}

// Success and failure both carry JSON, so the tests can compare either kind of reply in the same
// way.
ReplyJson answer_of(const command::CommandOutcome& outcome) { return outcome ? *outcome : outcome.error(); }

// Gives each test its own application with one registered project window and no connection; a test
// calls connect() when it needs one. Commands go through call(), which passes the window label
// along, while session() looks past the commands at the state they left in the console.
class ConsoleHome : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        testing::register_project_window(application, window, "project-a");
    }
    // Connections close before the runtime goes.
    void TearDown() override { workspace::remove_project_window(application.state().project_windows, window); }

    ReplyJson call(std::string name, nlohmann::json payload) {
        return answer_of(testing::call_command(application, std::move(name), std::move(payload), window));
    }
    // The null sessionId selects the window's own console, the one session() reads.
    ReplyJson connect() {
        return call("connect_database", {{"sessionId", nullptr}, {"config", testing::fixture_config_json(service, service.password)}});
    }
    // Returns a copy of the console's session, or an empty one when the console is missing, cannot
    // be locked or is not connected. Callers therefore test the sql member before using it.
    database::DatabaseSession session() {
        auto console = workspace::find_console_session(application.state().project_windows, window, std::nullopt);
        if (!console) return {};
        auto locked = database::lock_console_session(*console);
        return locked ? (*locked)->database_session.value_or(database::DatabaseSession{}) : database::DatabaseSession{};
    }

    Application application{AppConfig{}};
    testing::PostgresService service;
};

// Compares thread ids for a console with a connection and for two ids without one. The home's
// thread is found independently, by posting to the executor the registry returns, and the probe
// must report that same id.
TEST_F(ConsoleHome, ACommandStartedAtTheConsolesHomeStaysOnItsThread) {
    ASSERT_TRUE(connect().contains("sessionId"));
    const auto connection = session().sql;
    ASSERT_TRUE(connection);
    const auto home = workspace::console_connection_home(application.state().project_windows, window, std::nullopt);
    ASSERT_TRUE(home) << "a connection opened from the runtime has a thread of its own";
    const auto home_thread = thread_of(*home);

    Seen at_home;
    at_home.connection = connection;
    EXPECT_EQ(answer_of(call_probe(application, at_home, std::nullopt)), "probed");
    EXPECT_EQ(at_home.started, home_thread);
    // The reply from the server must bring the coroutine back to the home thread, not to a worker.
    EXPECT_EQ(at_home.after_round_trip, home_thread);
    EXPECT_FALSE(at_home.started_on_workers);

    // A console without a connection, and an id no console has: the workers.
    ASSERT_TRUE(workspace::register_console_session(application.state().project_windows, window, "unconnected"));
    // One id belongs to a registered console that has not connected, the other to no console. Both
    // lack a home, yet the command still runs and answers.
    for (const char* id : {"unconnected", "no-such-console"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(workspace::console_connection_home(application.state().project_windows, window, std::string(id)));
        // The connection stays null, so the probe makes no round trip and only its starting thread
        // matters.
        Seen elsewhere;
        EXPECT_EQ(answer_of(call_probe(application, elsewhere, std::string(id))), "probed");
        EXPECT_TRUE(elsewhere.started_on_workers);
        EXPECT_NE(elsewhere.started, home_thread);
    }
}

// Walks one console through its whole life: no session, connected with paged results and a
// transaction, cut off by the server, then connected again. Later steps use the table, tokens and
// result ids of earlier ones, so they cannot be reordered.
TEST_F(ConsoleHome, TheConsoleCommandsAnswerAcrossALostConnectionAndAReconnect) {
    constexpr const char* no_session = "Connect to a PostgreSQL database first.";
    // Reduces a reply to its error text. Failures come either as a plain string or as an object
    // with a message; an object without one gives an empty string, and other values are dumped so
    // a mismatch shows what arrived.
    const auto message = [](const ReplyJson& reply) -> std::string {
        if (reply.is_string()) return reply.get<std::string>();
        return reply.is_object() ? reply.value("message", "") : reply.dump();
    };
    EXPECT_EQ(message(call("execute_query", {{"sql", "SELECT 1"}})), no_session);
    EXPECT_EQ(message(call("transaction_status", {{"sessionId", "not an id"}})), "Choose a valid console session identifier.");

    ASSERT_TRUE(connect().contains("sessionId"));
    // A temporary table exists only in the database session that created it, so the SELECT that
    // follows also shows that both commands ran on the same connection. The 1200 rows are enough
    // to make the result paged.
    ASSERT_FALSE(call("execute_query", {{"sql", "CREATE TEMP TABLE t(id int PRIMARY KEY); "
                                                "INSERT INTO t SELECT g FROM generate_series(1, 1200) g"}})
                     .contains("message"));
    auto first = call("execute_query", {{"sql", "SELECT * FROM t ORDER BY id"}});
    ASSERT_TRUE(first.contains("statements")) << first.dump();
    const auto paged = first["statements"][0];
    ASSERT_TRUE(paged.contains("page")) << paged.dump();
    EXPECT_EQ(paged["page"]["totalRows"], 1200);
    // The offset counts from zero and the ids from 1, so offset 500 begins at id 501. Cells arrive
    // as text, hence the string in the comparison.
    auto next = call("grid_page", {{"token", paged["page"]["token"]}, {"offset", 500}, {"limit", 500}, {"sort", nlohmann::json::array()}});
    ASSERT_TRUE(next.contains("statements")) << next.dump();
    EXPECT_EQ(next["statements"][0]["rows"][0][0], "501");
    // The retain/release exchange before a run goes through the table as the page sends it.
    const auto result_id = paged["edit"]["resultId"];
    ASSERT_TRUE(result_id.is_string()) << paged.dump();
    // A null reply means success. The id is retained, then released, and retaining it once more
    // must fail because the release has dropped the result.
    EXPECT_EQ(call("manage_grid_results", {{"retain", nlohmann::json::array({result_id})}, {"release", nlohmann::json::array()}}), nullptr);
    EXPECT_EQ(call("manage_grid_results", {{"retain", nlohmann::json::array()}, {"release", nlohmann::json::array({result_id})}}), nullptr);
    EXPECT_EQ(message(call("manage_grid_results", {{"retain", nlohmann::json::array({result_id})}, {"release", nlohmann::json::array()}})),
              "This result's database session has expired. Execute its query again.");
    auto table = call("open_table", {{"schema", "pg_catalog"}, {"table", "pg_class"}});
    // The dumped text is compared, so the order of the fields counts as well as their values.
    EXPECT_EQ(table["transaction"].dump(), R"({"state":"idle","gridPending":false})");

    EXPECT_EQ(call("execute_query", {{"sql", "BEGIN"}})["transaction"]["state"], "transaction");
    EXPECT_EQ(call("transaction_status", nlohmann::json::object()).dump(), R"({"state":"transaction","gridPending":false})");
    // commit false rolls back the transaction opened by BEGIN, which returns the state to idle.
    EXPECT_EQ(call("finish_transaction", {{"commit", false}}).dump(), R"({"state":"idle","gridPending":false})");

    // The server ends the console's backend: the next status says so once, from then on there is no session.
    auto observer = testing::connect_or_fail(application.runtime(), testing::fixture_config(service));
    ASSERT_TRUE(observer);
    const auto pid = std::to_string(session().backend_pid);
    ASSERT_EQ(testing::scalar(application.runtime(), observer, "SELECT pg_catalog.pg_terminate_backend(" + pid + ")"), "t");
    ReplyJson status;
    // The loss is noticed some time after the backend ends, so the status is polled up to 500
    // times with 10 ms pauses, about 5 seconds. The loop must stop at the first reply with
    // connectionLost, because the next one no longer carries it.
    for (int i = 0; i < 500 && !status.contains("connectionLost"); ++i) {
        status = call("transaction_status", nlohmann::json::object());
        if (!status.contains("connectionLost")) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status.dump(), R"({"state":"idle","gridPending":false,"connectionLost":true})");
    EXPECT_EQ(message(call("transaction_status", nlohmann::json::object())), no_session);
    EXPECT_EQ(message(call("execute_query", {{"sql", "SELECT 1"}})), no_session);
    EXPECT_EQ(message(call("finish_transaction", {{"commit", true}})), no_session);

    // Connecting again in the same window needs no other step: the lost session does not stand in
    // the way.
    ASSERT_TRUE(connect().contains("sessionId"));
    auto again = call("execute_query", {{"sql", "SELECT 'again'"}});
    EXPECT_EQ(again["statements"][0]["rows"][0][0], "again") << again.dump();
}

}  // namespace
}  // namespace sorvel::app
