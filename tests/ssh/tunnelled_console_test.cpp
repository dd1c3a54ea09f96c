// PostgreSQL through SSH tunnels end to end: every login method runs SELECT 1,
// a console's two connections share one SSH session, TLS still checks the
// database's name, and the loopback relay serves libpq's socket alone.

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/application.hpp"
#include "database/database_test_support.hpp"
#include "database/session_setup.hpp"
#include "ipc/connections.hpp"
#include "postgres/loopback_relay.hpp"
#include "ssh/tunnel.hpp"
#include "ssh_test_support.hpp"
#include "workspace/console_registry.hpp"
#include "postgres/connection_stage.hpp"

namespace sorvel::ssh {
namespace {

using testing::read_file;
using testing::run_on;
using testing::scalar;
using Clock = std::chrono::steady_clock;

// Runs queries through SSH tunnels inside a whole application, from the settings down to the rows
// that come back. SetUp registers a project window under the context's label, which the console
// commands look up, and TearDown removes it. config combines the fixture database's settings with
// one SSH login, and the tests open sessions from that on the application's runtime. Session
// lifetime is checked in the server's log, and signal handling in the thread entries under /proc.
// The last test builds its own relay so that it can learn the loopback port, which it then tries
// from another program.
class TunnelledConsole : public testing::SshServicesTest {
protected:
    void SetUp() override {
        SshServicesTest::SetUp();
        if (HasFatalFailure()) return;
        testing::register_project_window(app, context.window_label, "project-a");
    }
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the label may never have
    // been registered.
    void TearDown() override { workspace::remove_project_window(app.state().project_windows, context.window_label); }

    model::ConnectionConfig config(model::SshConfig ssh) {
        auto settings = testing::fixture_config(database);
        ssh.known_hosts_path = known_hosts;
        settings.ssh = std::move(ssh);
        return settings;
    }
    model::SshConfig key(const std::string& file, const std::string& passphrase = "") {
        auto ssh = testing::ssh_config(service, model::SshAuthMethod::key);
        ssh.private_key = service.keys + "/" + file;
        ssh.passphrase = passphrase;
        return ssh;
    }
    std::string log_after(std::size_t from) { return read_file(service.log).substr(from); }

    // The application must be declared first: members are initialised in order, and both the
    // context and the runtime reference are taken from it.
    app::Application app{app::AppConfig{}};
    command::CommandContext context = app.context("project-1");
    command::Runtime& runtime = app.runtime();
};

TEST_F(TunnelledConsole, EveryLoginMethodRunsSelectOneThroughTheTunnel) {
    struct Case {
        std::string name;
        model::SshConfig ssh;
    };
    std::vector<Case> cases{
        {"key", key("id_ed25519")},
        {"encrypted key", key("id_ecdsa_encrypted", service.passphrase)},
        {"PPK v2", key("key_v2_encrypted.ppk", service.passphrase)},
        {"PPK v3", key("key_v3_encrypted.ppk", service.passphrase)},
    };
    auto agent = testing::ssh_config(service, model::SshAuthMethod::agent);
    agent.agent_socket_path = service.agent_socket;
    cases.push_back({"agent", agent});
    if (!service.password.empty()) {
        auto password = testing::ssh_config(service, model::SshAuthMethod::password);
        password.password = service.password;
        cases.push_back({"password", password});
    } else {
        // A missing password login is reported as a failure and not passed over in silence, yet
        // the other methods below still run.
        ADD_FAILURE() << "the sshd service offers no password login (it runs as root in CI)";
    }
    for (auto& c : cases) {
        auto opened = run_on(runtime, database::open_sql_session(config(c.ssh), postgres::stage::connect));
        ASSERT_TRUE(opened) << c.name << ": " << opened.error().message;
        // The query alone could also succeed over a direct connection, so the session must be
        // shown to hold a tunnel.
        EXPECT_TRUE(opened->second.ssh) << c.name;
        EXPECT_EQ(scalar(runtime, opened->second.sql, "SELECT 1"), "1") << c.name;
    }
}

TEST_F(TunnelledConsole, AConsolesTwoConnectionsShareOneSessionThatClosesWithIt) {
    const auto from = read_file(service.log).size();
    const std::string id = "tunnelled-console";
    auto connected = run_on(runtime, ipc::connect_database(context, app.state().project_windows, id,
                                                           config(key("id_rsa_pem_encrypted", service.passphrase))));
    ASSERT_TRUE(connected) << connected.error().dump();
    auto console = *workspace::find_console_session(app.state().project_windows, context.window_label, id);
    // The lock is a temporary and is given up at the end of this statement. What stays is a copy
    // of the session, which holds the tunnel as well.
    auto session = (*database::lock_console_session(console))->database_session.value();
    ASSERT_TRUE(session.ssh);
    EXPECT_EQ(scalar(runtime, session.sql, "SELECT 1"), "1");
    EXPECT_EQ(scalar(runtime, session.control, "SELECT 2"), "2");
    // Different backend processes prove that there really are two connections, so the single login
    // counted below is shared by them.
    EXPECT_NE(postgres::server_backend_pid(*session.sql), postgres::server_backend_pid(*session.control));

    // Only this key's logins: other suites log in through the same server at the same time.
    const auto fingerprint = testing::keygen_fingerprint(service.keys + "/id_rsa_pem_encrypted.pub");
    // The fingerprint's '+' and '/' are escaped so that they match literally.
    const std::regex accepted("Accepted publickey for \\S+ from 127\\.0\\.0\\.1 port (\\d+) ssh2: RSA " +
                              std::regex_replace(fingerprint, std::regex("[+/]"), "\\$&"));
    auto log = log_after(from);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found, accepted)) << log;
    const std::string port = found[1];
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), accepted), std::sregex_iterator()), 1);

    // This copy would keep the tunnel alive after the console is closed, and the disconnect
    // awaited below would never come.
    session = {};
    ASSERT_TRUE(run_on(runtime, ipc::close_database_session(context, app.state().project_windows, id)));
    bool disconnected = false;
    for (const auto until = Clock::now() + std::chrono::seconds(2); !disconnected && Clock::now() < until;) {
        disconnected = log_after(from).find("Received disconnect from 127.0.0.1 port " + port +
                                            ":11: Connection closed") != std::string::npos;
        if (!disconnected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(disconnected) << log_after(from);
}

TEST_F(TunnelledConsole, TlsThroughTheTunnelChecksTheDatabaseHostName) {
    auto settings = config(key("id_ed25519"));
    // In this mode the certificate's name is checked against settings.host, although the socket
    // itself goes to a loopback relay.
    settings.tls = model::TlsMode::verify;
    settings.ssl_root_cert = database.ca_file;
    settings.host = "localhost";  // the name in the server's certificate, resolved by the SSH server
    auto opened = run_on(runtime, database::open_sql_session(settings, postgres::stage::connect));
    ASSERT_TRUE(opened) << opened.error().message << " / " << opened.error().detail.value_or("");
    // The server is asked about its own side of this connection, so 't' proves that TLS runs all
    // the way to the database and not just that it was requested.
    EXPECT_EQ(scalar(runtime, opened->second.sql,
                     "SELECT ssl FROM pg_catalog.pg_stat_ssl WHERE pid = pg_catalog.pg_backend_pid()"),
              "t");
}

// Signals (a child program's SIGCHLD in the application) must not reach a
// session's thread: libssh takes an interrupted poll for a broken session.
TEST_F(TunnelledConsole, SignalsToEveryThreadLeaveAStreamingTunnelAlone) {
    // The handler stays: signals still on their way must not end the process.
    struct sigaction quiet {};
    // The handler must exist, even though it does nothing: an ignored signal would never interrupt
    // a poll, and the test would prove nothing.
    quiet.sa_handler = +[](int) {};
    ::sigaction(SIGUSR1, &quiet, nullptr);
    auto opened = run_on(runtime, database::open_sql_session(config(key("id_ed25519")), postgres::stage::connect));
    ASSERT_TRUE(opened) << opened.error().message;
    std::atomic<bool> done{false};
    // The names under /proc/self/task are thread ids, so each pass signals each listed thread. A
    // thread that ends between the listing and the signal only makes tgkill fail, and that result
    // is not used.
    std::thread signaller([&] {
        while (!done) {
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                ::syscall(SYS_tgkill, ::getpid(), std::stoi(task.path().filename().string()), SIGUSR1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 5; ++round) {
        // 20,000 rows of 1,000 characters add up to 20,000,000. Only the sum travels back here, so
        // each round is a long wait for a short reply.
        EXPECT_EQ(scalar(runtime, opened->second.sql,
                         "SELECT pg_catalog.sum(pg_catalog.length(x)) FROM (SELECT pg_catalog.repeat('x', 1000) AS x "
                         "FROM pg_catalog.generate_series(1, 20000)) rows"),
                  "20000000")
            << "round " << round;
    }
    // The rows themselves travel too.
    auto streamed = run_on(runtime, postgres::simple_query(opened->second.sql,
                                                           "SELECT pg_catalog.repeat('x', 1000) FROM "
                                                           "pg_catalog.generate_series(1, 20000)"));
    // The thread must be joined before the next ASSERT, which may return from the test: destroying
    // a thread that is still joinable ends the process.
    done = true;
    signaller.join();
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(streamed->front().rows.size(), 20000u);
    EXPECT_FALSE(opened->second.ssh->closed());
    // The session's thread blocks them, so no poll inside libssh is interrupted.
    int session_threads = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // The comm file holds the thread's name followed by a newline, hence the newline in the
        // comparison.
        if (read_file((task.path() / "comm").string()) != "ssh-session\n") continue;
        ++session_threads;
        std::istringstream status(read_file((task.path() / "status").string()));
        std::string line;
        while (std::getline(status, line)) {
            if (!line.starts_with("SigBlk:")) continue;
            // SigBlk is a hexadecimal mask in which bit n - 1 stands for signal n. SIGTERM is 15,
            // so its bit is 14: a mask of 0x4000 shifted right by 14 leaves 1, which means
            // blocked.
            const auto blocked = std::stoull(line.substr(7), nullptr, 16);
            for (int signal : {SIGCHLD, SIGUSR1, SIGTERM, SIGINT}) EXPECT_TRUE(blocked >> (signal - 1) & 1) << signal;
        }
    }
    // Without this the loop would pass just as well if it had found no session thread at all.
    EXPECT_GE(session_threads, 1);
}

// A relay end on a real SSH channel that also tells which loopback port the relay used.
class RecordingEnd final : public postgres::RelayEnd {
public:
    RecordingEnd(SshChannel channel, std::shared_ptr<std::atomic<int>> port)
        : channel_(std::move(channel)), port_(std::move(port)) {}
    // The port has to be read before the move, which hands the socket to the channel. A port that
    // cannot be read is stored as 0, which the test treats as not recorded.
    void join(platform::FileDescriptor socket) override {
        *port_ = postgres::socket_local_port(socket.get()).value_or(0);
        channel_.join(std::move(socket), 32 * 1024);
    }

private:
    SshChannel channel_;
    // Shared with the test, which reads the number after the end has been handed to the relay, and
    // atomic because join may run on another thread.
    std::shared_ptr<std::atomic<int>> port_;
};

// The parameters are taken by value so that they live in the coroutine's frame; references could
// dangle while it waits for the channel.
asio::awaitable<std::expected<std::unique_ptr<postgres::RelayEnd>, AppError>> recording_end(
    SharedTunnel tunnel, std::string host, std::uint16_t port, std::shared_ptr<std::atomic<int>> relay_port) {
    auto channel = co_await open_ssh_database_channel(std::move(tunnel), std::move(host), port);
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    co_return std::make_unique<RecordingEnd>(std::move(*channel), std::move(relay_port));
}

TEST_F(TunnelledConsole, AnotherProgramCannotConnectThroughTheRelay) {
    auto settings = config(key("id_ed25519"));
    auto tunnel = run_on(runtime, open_ssh_tunnel(*settings.ssh));
    ASSERT_TRUE(tunnel) << tunnel.error().message;
    auto relay_port = std::make_shared<std::atomic<int>>(0);
    // The lambda holds its own copy of the tunnel, so the session lasts as long as the relay does.
    // Each call opens another channel on that one session.
    postgres::LoopbackRelay relay = [tunnel = *tunnel, host = settings.host, port = settings.port, relay_port] {
        return recording_end(tunnel, host, port, relay_port);
    };
    auto connection = run_on(runtime, postgres::connect_postgres(settings, relay));
    ASSERT_TRUE(connection) << connection.error().message;
    // A port other than 0 shows that the connection really went through the relay, and gives the
    // other program a target.
    ASSERT_NE(relay_port->load(), 0);

    // The credentials are the right ones and the address is the relay's own, so a wrong password
    // cannot be what makes psql fail.
    auto other = testing::run_program(
        {psql(), "-X", "-At", "-c", "SELECT 1",
         "host=127.0.0.1 port=" + std::to_string(relay_port->load()) + " user=" + settings.user +
             " dbname=" + settings.database + " sslmode=disable connect_timeout=5"},
        {"PATH=/usr/bin:/bin", "PGPASSWORD=" + settings.password});
    EXPECT_NE(other.status, 0);
    // The attempt must also leave the connection that owns the relay working.
    EXPECT_EQ(scalar(runtime, *connection, "SELECT 1"), "1");
}

}  // namespace
}  // namespace sorvel::ssh
