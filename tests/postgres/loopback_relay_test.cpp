// The loopback relay of a tunnelled connection forwards libpq's own socket
// and nothing else: a peer that connects first is closed unread, and the port
// refuses every connection once libpq's is in.

#include <sys/socket.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "database/database_test_support.hpp"
#include "direct_relay.hpp"
#include "platform/child_process.hpp"
#include "postgres/loopback_relay.hpp"
#include "support/loopback.hpp"

namespace sorvel::postgres {
namespace {

using testing::fixture_config;
using testing::run_on;
using testing::scalar;

TEST(LoopbackRelay, APeerThatIsNotLibpqIsClosedUnreadAndThePortClosesAfterLibpqsSocket) {
    command::Runtime runtime;
    auto listener = RelayListener::open(runtime.io().get_executor());
    ASSERT_TRUE(listener) << listener.error();
    const auto port = listener->port();
    auto intruder = testing::connect_loopback(port);
    auto ours = testing::connect_loopback(port);
    ASSERT_TRUE(intruder && ours);
    ::send(intruder.get(), "startup", 7, MSG_NOSIGNAL);
    const auto our_port = *socket_local_port(ours.get());
    auto accepted = run_on(runtime, listener->accept_peer(our_port));
    ASSERT_TRUE(accepted) << accepted.error();
    // The accepted end is ours: what one side writes, the other reads.
    ::send(ours.get(), "x", 1, MSG_NOSIGNAL);
    char byte = 0;
    EXPECT_EQ(::recv(accepted->get(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
    EXPECT_LE(::recv(intruder.get(), &byte, 1, 0), 0);  // closed (reset: its bytes were never read)
    EXPECT_FALSE(testing::connect_loopback(port));
}

TEST(LoopbackRelay, AnotherProgramCannotUseTheRelayOfAnOpenConnection) {
    auto service = testing::postgres_service();
    ASSERT_TRUE(service) << "the postgres fixture is not running";
    command::Runtime runtime;
    auto relay_port = std::make_shared<std::atomic<int>>(0);
    auto config = fixture_config(*service);
    auto connection = run_on(runtime, connect_postgres(config, testing::direct_relay(config.port, relay_port)));
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_NE(relay_port->load(), 0);

    const std::string psql = testing::service_environment("postgres")->at("SORVEL_TEST_PG_BIN") + "/psql";
    const std::string target = "host=127.0.0.1 port=" + std::to_string(relay_port->load()) + " user=" + config.user +
                               " dbname=" + config.database + " sslmode=disable connect_timeout=5";
    const std::vector<std::string> arguments{psql, "-X", "-At", "-c", "SELECT 1", target};
    auto child = platform::spawn_child(psql, arguments, {"PATH=/usr/bin:/bin", "PGPASSWORD=" + config.password});
    ASSERT_TRUE(child);
    child->input.reset();
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_EQ(scalar(runtime, *connection, "SELECT 1"), "1");
}

}  // namespace
}  // namespace sorvel::postgres
