// The client programs' relay: psql through it, the limit of eight forwarded
// connections, peers of other users refused, and nothing left after release.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_descriptor.hpp"
#include "ssh/tool_relay.hpp"
#include "ssh_test_support.hpp"
#include "support/loopback.hpp"

namespace sorvel::ssh {
namespace {

using testing::read_file;
using testing::run_on;
using testing::run_program;
using Clock = std::chrono::steady_clock;

// Opens a relay through the SSH server for each test and drives it from outside, with psql as a
// child process or with a bare loopback socket. SetUp builds a data source that logs in with a
// key, open runs the coroutine to its end on the fixture's runtime, and the tests then use the
// port the relay reports. Bare sockets send PostgreSQL's TLS question, and an 'S' in answer proves
// that the bytes reached the database. What happened to the SSH session itself is read from the
// server's log.
class ToolRelayTest : public testing::SshServicesTest {
protected:
    void SetUp() override {
        SshServicesTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the lines below would read a service and database that may never have been filled in.
        if (HasFatalFailure()) return;
        config.host = database.host;
        config.port = static_cast<std::uint16_t>(std::stoi(database.port));
        config.user = database.user;
        config.password = database.password;
        config.database = database.database;
        config.ssh = testing::ssh_config(service, model::SshAuthMethod::key);
        config.ssh->private_key = service.keys + "/id_ecdsa_pkcs8";
        config.ssh->known_hosts_path = known_hosts;
    }

    std::expected<ToolRelay, AppError> open(model::ConnectionConfig settings) {
        return run_on(runtime, open_tool_relay(std::move(settings)));
    }
    testing::ProgramRun run_psql(std::uint16_t port, bool as_other_user = false) {
        // libpq dials hostaddr, so the connection goes to the relay while host keeps the
        // database's own name. -X skips the user's psqlrc and -At prints bare values, so a good
        // run prints exactly "1\n".
        std::vector<std::string> arguments{psql(), "-X", "-At", "-c", "SELECT 1",
                                           "host=" + database.host + " hostaddr=127.0.0.1 port=" + std::to_string(port) +
                                               " user=" + database.user + " dbname=" + database.database +
                                               " sslmode=disable connect_timeout=10"};
        // The "--" ends runuser's own options, so -X and the rest reach psql.
        if (as_other_user) arguments.insert(arguments.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
        return run_program(arguments, {"PATH=/usr/bin:/bin", "PGPASSWORD=" + database.password});
    }

    model::ConnectionConfig config;
    command::Runtime runtime;
};

TEST_F(ToolRelayTest, PsqlRunsThroughTheRelay) {
    auto relay = open(config);
    ASSERT_TRUE(relay) << relay.error().message;
    EXPECT_TRUE(relay->relayed());
    EXPECT_NE(relay->port(), config.port);
    auto run = run_psql(relay->port());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "1\n");
}

TEST_F(ToolRelayTest, ANinthConnectionIsClosedAtOnceUntilOneEnds) {
    auto relay = open(config);
    ASSERT_TRUE(relay) << relay.error().message;
    std::vector<platform::FileDescriptor> held;
    // Each connection must get its 'S' before the next is opened, so all of them are known to be
    // forwarded, and to count towards the limit, when the ninth arrives.
    for (std::size_t i = 0; i < max_relay_connections; ++i) {
        held.push_back(testing::connect_loopback(relay->port()));
        ASSERT_EQ(testing::ask_for_tls(held.back()), 'S') << i;
    }
    auto ninth = testing::connect_loopback(relay->port());
    ASSERT_TRUE(ninth);
    // The connect above succeeds even over the limit, so the refusal shows only here, as no
    // answer.
    EXPECT_EQ(testing::ask_for_tls(ninth), 0);

    // Once one ends (the relay notices it), a new connection is forwarded again.
    held.pop_back();
    char answer = 0;
    // Each try uses a temporary connection that closes at the end of the statement, so failed
    // tries do not hold on to the places they are waiting for.
    for (const auto until = Clock::now() + std::chrono::seconds(30); answer != 'S' && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answer = testing::ask_for_tls(testing::connect_loopback(relay->port()));
    }
    EXPECT_EQ(answer, 'S');
}

TEST_F(ToolRelayTest, AnotherUsersProgramIsNotForwarded) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    auto relay = open(config);
    ASSERT_TRUE(relay) << relay.error().message;
    auto foreign = run_psql(relay->port(), true);
    EXPECT_NE(foreign.status, 0);
    // A failed status alone could have other causes. The same command run as the test's own user
    // shows that the relay works and still serves after the refusal.
    auto own = run_psql(relay->port());
    EXPECT_EQ(own.output, "1\n");
}

TEST_F(ToolRelayTest, AfterReleaseThePortRefusesAndTheSessionIsGone) {
    // The log outlives the test, so only text past this offset is searched below.
    const auto from = read_file(service.log).size();
    auto relay = open(config);
    ASSERT_TRUE(relay) << relay.error().message;
    const auto port = relay->port();
    auto held = testing::connect_loopback(port);
    ASSERT_EQ(testing::ask_for_tls(held), 'S');
    *relay = ToolRelay();
    // Nothing waits between the assignment and this check, so the port must be closed by the time
    // the assignment returns.
    EXPECT_FALSE(testing::connect_loopback(port));
    char byte = 0;
    EXPECT_EQ(::recv(held.get(), &byte, 1, 0), 0);  // the forwarded connection ended with the session

    // The captured client port ties the login to its disconnect line. ECDSA is the type of the key
    // chosen in SetUp.
    const std::regex accepted("Accepted publickey for \\S+ from 127\\.0\\.0\\.1 port (\\d+) ssh2: ECDSA");
    std::string log;
    bool disconnected = false;
    for (const auto until = Clock::now() + std::chrono::seconds(20); !disconnected && Clock::now() < until;) {
        log = read_file(service.log).substr(from);
        std::smatch found;
        if (std::regex_search(log, found, accepted)) {
            disconnected = log.find("Received disconnect from 127.0.0.1 port " + found[1].str() +
                                    ":11: Connection closed") != std::string::npos;
        }
        if (!disconnected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(disconnected) << log;
}

TEST_F(ToolRelayTest, WithoutAnEnabledTunnelTheProgramUsesTheDataSourcesPort) {
    // The SSH settings stay filled in, so the flag alone must decide that no relay is made.
    config.ssh->enabled = false;
    auto direct = open(config);
    ASSERT_TRUE(direct);
    EXPECT_FALSE(direct->relayed());
    EXPECT_EQ(direct->port(), config.port);

    config.ssh->enabled = true;
    // With the tunnel enabled again, a rejected login must be an error and not a quiet fall back
    // to the direct port.
    config.ssh->private_key = service.keys + "/id_unauthorised";
    auto refused = open(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "SSH_AUTH_FAILED");
}

}  // namespace
}  // namespace sorvel::ssh
