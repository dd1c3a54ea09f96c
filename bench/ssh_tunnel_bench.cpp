// SSH tunnels: a 200 MB result read through Sorvel's tunnel (libssh, the
// session thread's channel pump, the loopback relay) next to the same read
// through OpenSSH's own forwarding (`ssh -L`) to the same sshd, with plain TCP
// as the reference; and connect time direct against tunnelled.
//
// Starts throw-away PostgreSQL and sshd services with the test scripts (or
// uses the cluster named by $SORVEL_BENCH_PG_ENV).

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bench_cluster.hpp"
#include "bench_rounds.hpp"
#include "bench_support.hpp"
#include "command/runtime.hpp"
#include "database/session_route.hpp"
#include "postgres/client_environment.hpp"
#include "postgres/connection.hpp"
#include "ssh/tunnel.hpp"

// Handed to posix_spawn, so ssh inherits this process's environment.
extern char** environ;

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

int read_repetitions = benchmarks::comparison_rounds;  // the first argument, when given (at least 5)
constexpr int connect_repetitions = 10;
// 200,000 rows of 1,000 bytes.
constexpr const char* result_sql = "SELECT repeat('x', 1000) FROM generate_series(1, 200000)";

// Both maps are filled in main before bench runs. They are read with operator[], which gives an
// empty string for a missing name and adds it to the map, so they cannot be const.
std::map<std::string, std::string> server;
std::map<std::string, std::string> sshd_settings;

// Points at a local of main that outlives bench. It is null until main sets it, so database_config
// must not be called earlier.
const benchmarks::BenchCluster* cluster_in_use = nullptr;

using benchmarks::median;
using benchmarks::run_on;

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

model::ConnectionConfig database_config() {
    return cluster_in_use->config();
}

// Database host and port stay those of the direct connection; only the ssh part is added. The key
// file and the known_hosts file are the same ones OpenSshForward uses, so both tunnels
// authenticate with the same key. stoi throws when the port setting is missing or not a number.
model::ConnectionConfig tunnelled_config(const std::string& known_hosts) {
    auto c = database_config();
    model::SshConfig tunnel;
    tunnel.enabled = true;
    tunnel.host = sshd_settings["SORVEL_TEST_SSH_HOST"];
    tunnel.port = static_cast<std::uint16_t>(std::stoi(sshd_settings["SORVEL_TEST_SSH_PORT"]));
    tunnel.user = sshd_settings["SORVEL_TEST_SSH_USER"];
    tunnel.auth = model::SshAuthMethod::key;
    tunnel.private_key = sshd_settings["SORVEL_TEST_SSH_KEYS"] + "/id_ed25519";
    tunnel.known_hosts_path = known_hosts;
    c.ssh = tunnel;
    return c;
}

// Reads the whole result, counting its bytes; MB/s (10^6 bytes).
double read_throughput(command::Runtime& runtime, const postgres::SharedConnection& connection, std::size_t& bytes) {
    // Shared ownership keeps the counter alive for as long as the sink exists, and the atomic
    // keeps the count right whichever thread calls the sink.
    auto counted = std::make_shared<std::atomic<std::size_t>>(0);
    postgres::RowSink sink = [counted](const std::vector<postgres::Column>&, postgres::Row row) {
        for (const auto& value : row) *counted += value ? value->size() : 0;
        return true;
    };
    const auto started = Clock::now();
    auto outcome = run_on(runtime, postgres::run_simple(connection, result_sql, sink));
    const double seconds = elapsed_ms(started) / 1000.0;
    if (outcome.error) {
        std::fprintf(stderr, "read failed: %s\n", outcome.error->message.c_str());
        // 0 stands for failure, which measure turns into the failed mark; bytes keeps its earlier
        // value.
        return 0;
    }
    bytes = counted->load();
    // Counts row values only, without protocol or SSH overhead: 200,000 rows of 1,000 bytes are
    // 200,000,000 bytes, and read in 0.5 s they give 400 MB/s.
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// Binding with port 0 lets the kernel choose a free port, and getsockname reads which one. The
// socket is closed so that ssh can bind the port itself. Should another process take it in
// between, ExitOnForwardFailure ends ssh and running() answers false.
std::uint16_t free_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

// `ssh -N -L` in its own process group, ended when this goes.
class OpenSshForward {
public:
    OpenSshForward(std::uint16_t local_port, const std::string& known_hosts) {
        // ssh listens on the loopback address only. The second half, the database's host and port,
        // is connected to from the sshd side, so it must be reachable from there.
        const std::string forward = "127.0.0.1:" + std::to_string(local_port) + ":" + server["SORVEL_TEST_PG_HOST"] +
                                    ":" + server["SORVEL_TEST_PG_PORT"];
        // /dev/null as the configuration file keeps the user's and the system's ssh settings out
        // of the figures. BatchMode makes ssh fail instead of waiting for a password or
        // passphrase, and strict checking accepts only the host key that bench wrote to
        // known_hosts.
        std::vector<std::string> args{"/usr/bin/ssh", "-F", "/dev/null", "-N", "-o", "BatchMode=yes",
                                      "-o", "UserKnownHostsFile=" + known_hosts, "-o", "StrictHostKeyChecking=yes",
                                      "-o", "ExitOnForwardFailure=yes", "-i", sshd_settings["SORVEL_TEST_SSH_KEYS"] + "/id_ed25519",
                                      "-p", sshd_settings["SORVEL_TEST_SSH_PORT"], "-L", forward,
                                      sshd_settings["SORVEL_TEST_SSH_USER"] + "@" + sshd_settings["SORVEL_TEST_SSH_HOST"]};
        // The pointers lead into the strings of args, so args must be complete before this loop
        // and stay unchanged until posix_spawn returns. The closing null pointer ends the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid. The destructor relies on this
        // when it signals -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
        // posix_spawn returns an error number and leaves the pid unspecified on failure, so it is
        // set back to -1, the value the other methods test for.
        if (posix_spawn(&pid_, argv[0], nullptr, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        // Waits until ssh listens, at most 200 times 25 ms, about 5 s plus the probes. The
        // constructor also returns when that time runs out, so callers must ask running().
        for (int i = 0; i < 200 && pid_ > 0 && !accepts(local_port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~OpenSshForward() {
        // Without this test a pid of -1 would turn the kill below into a signal to process 1, and
        // 0 would signal the benchmark's own group.
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A copy would signal and reap the same process a second time.
    OpenSshForward(const OpenSshForward&) = delete;
    OpenSshForward& operator=(const OpenSshForward&) = delete;

    // The forward ran and is still running: an ssh that exited (refused key,
    // failed forward) would leave figures of something else.
    bool running() const {
        if (pid_ <= 0) return false;
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child lives. Once it has ended, the first call
        // gives its pid and reaps it, and later calls give -1, so the answer stays false.
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
};

// A tunnel and a connection through it, as the connect command opens them;
// the route's relay serves further connections over the same tunnel.
struct Tunnelled {
    // Members are destroyed in reverse order, so the connection is released before the route it
    // runs through. Keep the route first.
    database::SessionRoute route;
    postgres::SharedConnection connection;
};

// Opens the route first, then connects with the same config through the route's relay. If either
// step fails it prints the reason and gives nullopt; a route already opened is released on return.
std::optional<Tunnelled> connect_tunnelled(command::Runtime& runtime, const model::ConnectionConfig& config) {
    auto route = run_on(runtime, database::open_session_route(config));
    if (!route) {
        std::fprintf(stderr, "tunnel failed: %s\n", route.error().message.c_str());
        return std::nullopt;
    }
    auto connection = run_on(runtime, postgres::connect_postgres(config, route->relay));
    if (!connection) {
        std::fprintf(stderr, "tunnelled connect failed: %s\n", connection.error().message.c_str());
        return std::nullopt;
    }
    return Tunnelled{std::move(*route), *connection};
}

// failed stays set once a read has failed, while bytes holds the count of the latest successful
// read.
struct Reads {
    std::vector<double> rates;
    std::size_t bytes = 0;
    bool failed = false;
};

void measure(command::Runtime& runtime, const postgres::SharedConnection& connection, Reads& reads) {
    const double rate = read_throughput(runtime, connection, reads.bytes);
    if (rate <= 0) reads.failed = true;
    reads.rates.push_back(rate);
}

int bench() {
    // Declared first so that it is destroyed last, after the connections and tunnels that were
    // opened on it.
    command::Runtime runtime;
    const auto known_hosts = (std::filesystem::temp_directory_path() / "sorvel-bench-ssh-known_hosts").string();
    {
        std::ifstream key(sshd_settings["SORVEL_TEST_SSH_HOST_KEY"]);
        // Writes the "[host]:port key" form that known_hosts uses for ports other than 22. The
        // temporary stream closes at the end of the statement, so the file is complete before
        // either client reads it.
        std::ofstream(known_hosts) << "[" << sshd_settings["SORVEL_TEST_SSH_HOST"] << "]:" << sshd_settings["SORVEL_TEST_SSH_PORT"] << " "
                                   << std::string(std::istreambuf_iterator<char>(key), {});
    }
    const auto direct = database_config();
    const auto tunnelled = tunnelled_config(known_hosts);

    std::vector<double> direct_connect, tunnel_connect, channel_connect;
    for (int i = 0; i < connect_repetitions; ++i) {
        auto started = Clock::now();
        if (!run_on(runtime, postgres::connect_postgres(direct))) return 1;
        direct_connect.push_back(elapsed_ms(started));
        started = Clock::now();
        // opened lives until the end of the round, because the third timing connects through its
        // relay. That timing leaves out the SSH handshake and login, which the second one
        // includes.
        auto opened = connect_tunnelled(runtime, tunnelled);
        if (!opened) return 1;
        tunnel_connect.push_back(elapsed_ms(started));
        started = Clock::now();
        if (!run_on(runtime, postgres::connect_postgres(tunnelled, opened->route.relay))) return 1;
        channel_connect.push_back(elapsed_ms(started));
    }

    // The three paths take turns so that load from elsewhere hits them alike.
    const std::uint16_t forward_port = free_port();
    OpenSshForward forward(forward_port, known_hosts);
    // Only the port changes, so the cluster's host must lead to the loopback address where ssh
    // listens. forward is constructed first, and its constructor waits for the listener before
    // this connection is tried.
    auto through_openssh = direct;
    through_openssh.port = forward_port;
    auto plain = run_on(runtime, postgres::connect_postgres(direct));
    auto openssh = run_on(runtime, postgres::connect_postgres(through_openssh));
    auto ours = connect_tunnelled(runtime, tunnelled);
    if (!plain || !openssh || !ours) {
        std::fprintf(stderr, "a read connection failed\n");
        return 1;
    }
    // A successful connect does not prove that ssh answered: another process could hold the port.
    if (!forward.running()) {
        std::fprintf(stderr, "ssh -L is not running\n");
        return 1;
    }
    // Sorvel's tunnel and OpenSSH's take turns, the one that goes first
    // changing every round; plain TCP is read in each round as the reference.
    Reads plain_reads, openssh_reads, our_reads;
    // Turns a failed read into -1, the answer that ends the comparison. The sides give rates here,
    // not times, so a larger value is better.
    const auto rate = [&](const postgres::SharedConnection& connection, Reads& reads) {
        measure(runtime, connection, reads);
        return reads.failed ? -1.0 : reads.rates.back();
    };
    // The plain read shares a side with Sorvel's read but is not part of the returned rate. Its
    // failure therefore does not reach alternate, and plain_reads.failed has to be tested
    // separately below.
    const auto tunnels = benchmarks::alternate(
        [&] {
            measure(runtime, *plain, plain_reads);
            return rate(ours->connection, our_reads);
        },
        [&] { return rate(*openssh, openssh_reads); }, read_repetitions);
    if (tunnels.ratios.empty() || plain_reads.failed || !forward.running()) {
        std::fprintf(stderr, "a read failed or ssh -L stopped\n");
        return 1;
    }

    std::printf("result: %zu bytes of row values (%s)\n", our_reads.bytes, result_sql);
    const auto plain_rate = benchmarks::spread_of(plain_reads.rates);
    std::printf("read, plain TCP:            median %.0f MB/s [%.0f-%.0f]\n", plain_rate.median, plain_rate.low, plain_rate.high);
    benchmarks::print_comparison("read, Sorvel tunnel against OpenSSH ssh -L (target ratio >= 0.80)", "Sorvel", "OpenSSH",
                                 "MB/s", tunnels);
    std::printf("connect, direct:            median %.1f ms\n", median(direct_connect));
    std::printf("connect, new tunnel:        median %.1f ms\n", median(tunnel_connect));
    std::printf("connect, open tunnel:       median %.1f ms\n", median(channel_connect));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "12" gives 12 rounds; "3", or text that atoi reads as 0, gives 5.
    if (argc > 1) read_repetitions = std::max(5, std::atoi(argv[1]));
    postgres::isolate_client_environment();
    const benchmarks::BenchCluster cluster("sorvel-bench-ssh-postgres");
    // Both services are locals of main, so they stay up until bench has returned and its
    // connections are gone.
    const benchmarks::BenchCluster sshd("sorvel-bench-sshd", "sshd");
    if (!cluster.ready() || !sshd.ready()) {
        std::fprintf(stderr, "the services did not start\n");
        return 1;
    }
    server = cluster.settings();
    cluster_in_use = &cluster;
    sshd_settings = sshd.settings();
    benchmarks::print_machine("before");
    // The status is kept instead of returned at once, so the machine's state is also printed after
    // a failed run.
    const int status = bench();
    benchmarks::print_machine("after");
    return status;
}
