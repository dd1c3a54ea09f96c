// The client programs' relay: psql through it, the limit of eight forwarded
// connections, peers of other users refused, and nothing left after release.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_descriptor.hpp"
#include "ssh/tool_relay.hpp"
#include "ssh_test_support.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ssh {
namespace {

using postgres::AppError;
using testing::read_text;
using testing::run_on;
using testing::run_program;
using Clock = std::chrono::steady_clock;

constexpr char ssl_request[8] = {0, 0, 0, 8, 0x04, static_cast<char>(0xD2), 0x16, 0x2F};

platform::FileDescriptor connect_local(std::uint16_t port) {
    platform::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    timeval limit{30, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return socket;
}

// 'S' when the connection reached PostgreSQL, 0 when the relay closed it.
char ask_for_tls(const platform::FileDescriptor& socket) {
    ::send(socket.get(), ssl_request, sizeof ssl_request, MSG_NOSIGNAL);
    char answer = 0;
    return ::recv(socket.get(), &answer, 1, 0) == 1 ? answer : 0;
}

class ToolRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto ssh = testing::ssh_service();
        auto postgres = testing::postgres_service();
        ASSERT_TRUE(ssh && postgres) << "the sshd and postgres services must be running";
        service = *ssh;
        database = *postgres;
        psql = testing::service_environment("postgres")->at("SORVEL_TEST_PG_BIN") + "/psql";
        const auto known_hosts = (home / "known_hosts").string();
        std::ofstream(known_hosts) << "[" << service.host << "]:" << service.port << " " << read_text(service.host_key);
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
        std::vector<std::string> arguments{psql, "-X", "-At", "-c", "SELECT 1",
                                           "host=" + database.host + " hostaddr=127.0.0.1 port=" + std::to_string(port) +
                                               " user=" + database.user + " dbname=" + database.database +
                                               " sslmode=disable connect_timeout=10"};
        if (as_other_user) arguments.insert(arguments.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
        return run_program(arguments, {"PATH=/usr/bin:/bin", "PGPASSWORD=" + database.password});
    }

    testing::SshService service;
    testing::PostgresService database;
    std::string psql;
    testing::TempDir home;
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
    for (std::size_t i = 0; i < max_relay_connections; ++i) {
        held.push_back(connect_local(relay->port()));
        ASSERT_EQ(ask_for_tls(held.back()), 'S') << i;
    }
    auto ninth = connect_local(relay->port());
    ASSERT_TRUE(ninth);
    EXPECT_EQ(ask_for_tls(ninth), 0);

    // Once one ends (the relay notices it), a new connection is forwarded again.
    held.pop_back();
    char answer = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(30); answer != 'S' && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answer = ask_for_tls(connect_local(relay->port()));
    }
    EXPECT_EQ(answer, 'S');
}

TEST_F(ToolRelayTest, AnotherUsersProgramIsNotForwarded) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another user needs root";
    auto relay = open(config);
    ASSERT_TRUE(relay) << relay.error().message;
    auto foreign = run_psql(relay->port(), true);
    EXPECT_NE(foreign.status, 0);
    auto own = run_psql(relay->port());
    EXPECT_EQ(own.output, "1\n");
}

TEST_F(ToolRelayTest, AfterReleaseThePortRefusesAndTheSessionIsGone) {
    const auto from = read_text(service.log).size();
    auto relay = open(config);
    ASSERT_TRUE(relay) << relay.error().message;
    const auto port = relay->port();
    auto held = connect_local(port);
    ASSERT_EQ(ask_for_tls(held), 'S');
    *relay = ToolRelay();
    EXPECT_FALSE(connect_local(port));
    char byte = 0;
    EXPECT_EQ(::recv(held.get(), &byte, 1, 0), 0);  // the forwarded connection ended with the session

    const std::regex accepted("Accepted publickey for \\S+ from 127\\.0\\.0\\.1 port (\\d+) ssh2: ECDSA");
    std::string log;
    bool disconnected = false;
    for (const auto until = Clock::now() + std::chrono::seconds(20); !disconnected && Clock::now() < until;) {
        log = read_text(service.log).substr(from);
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
    config.ssh->enabled = false;
    auto direct = open(config);
    ASSERT_TRUE(direct);
    EXPECT_FALSE(direct->relayed());
    EXPECT_EQ(direct->port(), config.port);

    config.ssh->enabled = true;
    config.ssh->private_key = service.keys + "/id_unauthorised";
    auto refused = open(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "SSH_AUTH_FAILED");
}

}  // namespace
}  // namespace sorvel::ssh
