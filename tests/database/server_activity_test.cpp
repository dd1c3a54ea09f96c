// Server activity through the command table against a real cluster: psql
// sessions sleeping, holding and waiting for a lock, then cancelled and
// terminated; read-only refusals and malformed signals before connecting.

#include <sys/wait.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/config.hpp"
#include "catalog/scratch_database.hpp"
#include "database/activity.hpp"
#include "platform/child_process.hpp"
#include "support/call_capture.hpp"

namespace sorvel::database {
namespace {

using nlohmann::json;
using testing::run_on;

// Sets up real server sessions, some as psql child processes and some as direct connections, and
// drives the server_activity and signal_server_backend commands against them. The service, the
// runtime and the scratch database are made once for the suite, while the application and the list
// of children belong to one test. start_psql launches a session, list_until polls the listing
// until the server shows it in the expected state, and exit_status tells how psql ended after a
// signal.
class ServerActivityTest : public ::testing::Test {
protected:
    // scratch is built from the runtime and the service, so it is created last and, in
    // TearDownTestSuite, deleted first.
    static void SetUpTestSuite() {
        service = new testing::PostgresService(*testing::postgres_service());
        runtime = new command::Runtime();
        scratch = new testing::ScratchDatabase(*runtime, *service, "sorvel_activity");
        scratch->run("CREATE TABLE locked_rows (id int)");
    }
    static void TearDownTestSuite() {
        delete scratch;
        delete runtime;
        delete service;
    }

    // Ends what a test that stopped at a failed ASSERT left behind, such as the psql sleeping for
    // 60 s; waitpid then collects the killed process.
    void TearDown() override {
        for (auto pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Port 0 means the scratch database's own port; a test can pass another to point the command
    // at a port where no server answers.
    static json config_json(bool read_only, std::uint16_t port = 0) {
        auto config = scratch->config();
        return {{"name", "fixture"},     {"host", config.host},     {"port", port ? port : config.port},
                {"database", config.database}, {"user", config.user}, {"password", config.password},
                {"tls", "disable"},      {"readOnly", read_only},   {"searchPath", nullptr},
                {"sslRootCert", nullptr}, {"ssh", nullptr}};
    }

    // psql running one statement on the scratch database under an application name.
    pid_t start_psql(const std::string& sql, const std::string& application_name) {
        const std::string psql = testing::service_environment("postgres")->at("SORVEL_TEST_PG_BIN") + "/psql";
        auto config = scratch->config();
        // -X keeps a startup file of the user from changing the run, and -c makes psql end once
        // its single statement is done or has failed.
        std::vector<std::string> arguments{psql, "-X", "-q", "-c", sql,
                                           "host=" + config.host + " port=" + std::to_string(config.port) + " user=" +
                                               config.user + " dbname=" + config.database + " sslmode=disable"};
        // The child gets just these variables. PGAPPNAME becomes the application name by which the
        // tests find the session in the listing, and PGPASSWORD keeps the password out of the
        // argument list.
        auto child = platform::spawn_child(psql, arguments,
                                           {"PATH=/usr/bin:/bin", "PGPASSWORD=" + config.password, "PGAPPNAME=" + application_name});
        // ASSERT_TRUE returns without a value and so cannot be used in a function with a result;
        // the failure is recorded and -1 returned.
        EXPECT_TRUE(child) << "psql did not start";
        if (!child) return -1;
        child->input.reset();
        children.push_back(child->pid);
        return child->pid;
    }
    // The exit status of a started psql, waiting at most `limit`.
    static int exit_status(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // WNOHANG makes waitpid return 0 while psql still runs. The result is psql's exit
            // code, -1 if a signal ended it and -2 when the limit passes.
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -2;
    }

    command::CommandOutcome call(const std::string& name, json payload) {
        return testing::call_command(application, name, std::move(payload));
    }
    // The scratch database's backends of a listing, without the connections of earlier listings that are
    // still ending on the server.
    static std::vector<json> ours(const json& reply) {
        std::vector<json> out;
        for (const auto& backend : reply["backends"]) {
            // The listing query contains pg_blocking_pids, so its text gives away the connections
            // of the command itself.
            const bool listing = backend["query"].get<std::string>().find("pg_blocking_pids") != std::string::npos;
            if (backend["database"] == scratch->name() && !listing) out.push_back(backend);
        }
        return out;
    }
    // Lists until `ready` holds for the scratch database's backends (10 s at most).
    std::vector<json> list_until(const std::function<bool(const std::vector<json>&)>& ready) {
        std::vector<json> backends;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto reply = call("server_activity", {{"config", config_json(false)}});
            EXPECT_TRUE(reply.has_value()) << reply.error().dump();
            if (!reply) return {};
            // A plain listing has null here; after a signal request it is true or false.
            EXPECT_TRUE((*reply)["signalled"].is_null());
            // Kept in its ordered form, because json sorts the members by name and the key order
            // is checked later.
            last_reply = *reply;
            backends = ours(json(*reply));
            if (ready(backends)) return backends;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the expected backends were not listed: " << json(backends).dump();
        return backends;
    }
    static bool has_application(const std::vector<json>& backends, const std::string& name, const std::string& state) {
        return std::ranges::any_of(backends, [&](const json& b) { return b["application"] == name && b["state"] == state; });
    }

    app::Application application{app::generate_app_context()};
    nlohmann::ordered_json last_reply;
    std::vector<pid_t> children;
    static inline testing::PostgresService* service = nullptr;
    static inline command::Runtime* runtime = nullptr;
    static inline testing::ScratchDatabase* scratch = nullptr;
};

TEST_F(ServerActivityTest, ListsBackendsInOrderWithBlockersThenCancelsAndTerminates) {
    auto sleeper = start_psql("SELECT pg_sleep(60)", "sorvel_sleeper");
    // Waiting here fixes the order of the query start times: the sleeper runs before the holder
    // takes its lock, and the waiter comes last.
    list_until([](const auto& b) { return has_application(b, "sorvel_sleeper", "active"); });

    auto holder = scratch->connect();
    ASSERT_TRUE(holder);
    // The transaction stays open and keeps the lock. ACCESS EXCLUSIVE conflicts even with the lock
    // of a plain SELECT, so the waiter blocks although the table is empty.
    ASSERT_TRUE(run_on(*runtime, postgres::simple_query(holder, "BEGIN; LOCK TABLE locked_rows IN ACCESS EXCLUSIVE MODE")));
    const auto holder_pid = static_cast<std::int64_t>(postgres::server_backend_pid(*holder));
    auto idle = scratch->connect();
    ASSERT_TRUE(idle);
    const auto idle_pid = static_cast<std::int64_t>(postgres::server_backend_pid(*idle));
    auto waiter = start_psql("SELECT count(*) FROM locked_rows", "sorvel_waiter");

    // An active waiter may not have reached the lock yet, so a filled blockedBy is awaited too.
    auto backends = list_until([](const auto& b) {
        return has_application(b, "sorvel_waiter", "active") &&
               std::ranges::any_of(b, [](const json& x) { return !x["blockedBy"].empty(); });
    });
    ASSERT_EQ(backends.size(), 4u) << json(backends).dump();
    // Not idle first, by query start; then idle ones.
    EXPECT_EQ(backends[0]["application"], "sorvel_sleeper");
    EXPECT_EQ(backends[0]["query"], "SELECT pg_sleep(60)");
    EXPECT_EQ(backends[0]["state"], "active");
    // A single statement without BEGIN runs in a transaction of its own, so this is a number as
    // well.
    EXPECT_TRUE(backends[0]["transactionSeconds"].is_number_integer());
    EXPECT_EQ(backends[1]["pid"], holder_pid);
    EXPECT_EQ(backends[1]["state"], "idle in transaction");
    EXPECT_GE(backends[1]["transactionSeconds"].get<std::int64_t>(), 0);
    EXPECT_EQ(backends[2]["application"], "sorvel_waiter");
    EXPECT_EQ(backends[2]["wait"], "Lock: relation");
    EXPECT_EQ(backends[2]["blockedBy"], json::array({holder_pid}));
    EXPECT_EQ(backends[3]["pid"], idle_pid);
    EXPECT_EQ(backends[3]["state"], "idle");
    // No transaction gives null, while no blocker gives an empty array.
    EXPECT_TRUE(backends[3]["transactionSeconds"].is_null());
    EXPECT_EQ(backends[3]["blockedBy"], json::array());
    std::vector<std::string> keys;
    for (const auto& item : last_reply["backends"][0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"pid", "user", "database", "application", "client", "state", "wait",
                                              "stateSeconds", "transactionSeconds", "blockedBy", "query"}));
    EXPECT_FALSE(backends[0]["client"].get<std::string>().empty());

    // Cancel the sleep: psql reports the cancellation and ends.
    const auto sleeper_pid = backends[0]["pid"].get<std::int64_t>();
    auto cancelled = call("signal_server_backend", {{"config", config_json(false)}, {"signal", {{"pid", sleeper_pid}, {"terminate", false}}}});
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().dump();
    EXPECT_EQ((*cancelled)["signalled"], true);
    EXPECT_TRUE((*cancelled)["backends"].is_array());
    EXPECT_NE(exit_status(sleeper), 0);

    // Terminate the waiter, the signal as an array.
    const auto waiter_pid = backends[2]["pid"].get<std::int64_t>();
    auto terminated = call("signal_server_backend", {{"config", config_json(false)}, {"signal", json::array({waiter_pid, true})}});
    ASSERT_TRUE(terminated.has_value()) << terminated.error().dump();
    EXPECT_EQ((*terminated)["signalled"], true);
    EXPECT_NE(exit_status(waiter), 0);
    // A backend can outlive its psql or its signal for a moment, so the listing is polled until
    // both are gone; the holder and the idle connection remain.
    auto after = list_until([&](const auto& b) {
        return std::ranges::none_of(b, [&](const json& x) { return x["pid"] == waiter_pid || x["pid"] == sleeper_pid; });
    });
    EXPECT_EQ(after.size(), 2u);

    // A pid that is no backend: not an error, and the listing follows.
    auto missing = call("signal_server_backend", {{"config", config_json(false)}, {"signal", {{"pid", 2147483647}, {"terminate", false}}}});
    // 2147483647 is the largest pid the argument accepts, so the request reaches the server, which
    // finds no such backend and signals nothing.
    ASSERT_TRUE(missing.has_value()) << missing.error().dump();
    EXPECT_EQ((*missing)["signalled"], false);
    EXPECT_EQ(ours(json(*missing)).size(), 2u);
}

TEST_F(ServerActivityTest, TheCommandsOwnConnectionIsNeverListed) {
    // Its own backend would be the one active in the listing query; earlier listings' backends may still be ending.
    auto reply = call("server_activity", {{"config", config_json(true)}});
    // Listing works with readOnly set; only signalling is refused for such a source.
    ASSERT_TRUE(reply.has_value()) << reply.error().dump();
    for (const auto& backend : (*reply)["backends"]) {
        const bool listing = backend["query"].get<std::string>().find("pg_blocking_pids") != std::string::npos;
        EXPECT_FALSE(listing && backend["state"] == "active" && backend["database"] == scratch->name()) << backend.dump();
    }
}

TEST_F(ServerActivityTest, ReadOnlySourcesAndMalformedSignalsAreRefusedBeforeConnecting) {
    // With no server on the port, a command that tried to connect first would fail with another
    // message than the refusal.
    const std::uint16_t nothing_listens = 1;
    for (bool terminate : {false, true}) {
        auto refused = call("signal_server_backend",
                            {{"config", config_json(true, nothing_listens)}, {"signal", {{"pid", 42}, {"terminate", terminate}}}});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), nlohmann::ordered_json({{"message", std::string(read_only_signal_refusal)}}));
    }
    // The first two lie one step outside the signed 32-bit range. The others have a fraction, a
    // string for the flag, a missing member, an array that is too short and a value that is
    // neither object nor array.
    const json malformed[] = {
        {{"pid", 2147483648LL}, {"terminate", false}},
        {{"pid", -2147483649LL}, {"terminate", false}},
        {{"pid", 1.5}, {"terminate", false}},
        {{"pid", 42}, {"terminate", "yes"}},
        {{"pid", 42}},
        {{"terminate", true}},
        json::array({42}),
        "42",
    };
    for (const auto& signal : malformed) {
        auto refused = call("signal_server_backend", {{"config", config_json(false, nothing_listens)}, {"signal", signal}});
        ASSERT_FALSE(refused.has_value()) << signal.dump();
        EXPECT_TRUE(refused.error().get<std::string>().starts_with("invalid args `signal` for command `signal_server_backend`: "))
            << signal.dump() << " " << refused.error().dump();
    }
    // Other members are ignored.
    auto read = BackendSignal::from_arg(json{{"pid", -7}, {"terminate", true}, {"reason", "x"}});
    // -7 passes, as the parser checks the 32-bit range and not whether the pid is positive.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (BackendSignal{-7, true}));
}

}  // namespace
}  // namespace sorvel::database
