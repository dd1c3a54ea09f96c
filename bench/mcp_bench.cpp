// MCP round trips: list_projects through the application's bridge with a
// 32 MiB projects.json, by the real `sorvel --mcp` over its standard streams;
// the read-only query runner with 8 clients at once against PostgreSQL; and
// the memory it takes on results far larger than it may answer.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bench_rounds.hpp"
#include "bench_cluster.hpp"
#include "mcp/bridge.hpp"
#include "mcp/database_tools.hpp"
#include "mcp/wire.hpp"
#include "workspace/store.hpp"

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t projects = 100;
constexpr std::size_t sql_bytes = 165'000;  // sql and its saved copy: about 32 MiB in all
constexpr int round_trips = 40;
constexpr int concurrent_clients = 8;
constexpr int queries_per_client = 25;

// Takes the vector by value, so sorting leaves the caller's order alone. The index is p times the
// count, rounded down and capped at the last element: 40 values give index 20 for p50 and 39, the
// largest, for p99. The vector must not be empty, since size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Linux gives ru_maxrss in KiB, so it is returned without conversion.
long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Plays the application and the MCP client at once: this process writes the workspace and serves
// the bridge, while a forked `sorvel --mcp` answers JSON-RPC lines over two pipes. The workspace
// has to be on disk and the socket has to exist before the child starts.
int bridge_round_trips(const std::filesystem::path& home, command::Runtime& runtime) {
    const auto data = home / ".local/share/local.sorvel.postgres";
    std::filesystem::create_directories(data);
    auto state = workspace::first_workspace({});
    // Starts at 1 because first_workspace already supplied project 0. Each copy gets its own id,
    // p1 to p99.
    for (std::size_t i = 1; i < projects; ++i) {
        auto project = state.projects[0];
        project.id = "p" + std::to_string(i);
        project.name = "Project " + std::to_string(i);
        state.projects.push_back(std::move(project));
    }
    // 100 projects with two strings of 165,000 bytes make 33,000,000 bytes of SQL, about 31.5 MiB
    // before the JSON around it.
    for (auto& project : state.projects) project.tabs[0].sql = project.tabs[0].saved_sql = std::string(sql_bytes, 'x');
    if (!workspace::write_workspace_file(data / "projects.json", state)) return 1;
    std::printf("projects.json: %.1f MiB\n", static_cast<double>(std::filesystem::file_size(data / "projects.json")) / 1048576.0);

    // Static because the bridge goes on running after this function returns, and these two must
    // outlive the call.
    static command::Events events;
    static workspace::ProjectWindows windows;
    mcp::start_mcp_bridge(std::make_shared<const mcp::McpBridgeContext>(
        mcp::McpBridgeContext{runtime, events, windows, "local.sorvel.postgres", data}));
    while (!std::filesystem::exists(data / "mcp.sock")) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    int to_server[2];
    int from_server[2];
    // Close-on-exec drops the original pipe ends in the child, while the copies dup2 makes on 0
    // and 1 stay open. Without it the child would keep its own write end of to_server and see no
    // end of input when the parent closes its end.
    if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) return 1;
    const std::string binary = std::string(std::getenv("SORVEL_BUILD_DIR") ? std::getenv("SORVEL_BUILD_DIR") : "build") + "/bin/sorvel";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(to_server[0], 0);
        ::dup2(from_server[1], 1);
        const std::string home_variable = "HOME=" + home.string();
        char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--mcp"), nullptr};
        // HOME is the whole environment, so the child looks under the benchmark's home and
        // inherits no other setting from the caller's shell.
        char* envp[] = {const_cast<char*>(home_variable.c_str()), nullptr};
        ::execve(binary.c_str(), argv, envp);
        // Reached only if execve fails. _Exit skips the exit handlers and the flush of output
        // buffers copied from the parent, which would otherwise print twice.
        std::_Exit(127);
    }
    ::close(to_server[0]);
    ::close(from_server[1]);
    // The parent's copy of the write end is closed just above, so a child that exits ends this
    // stream instead of leaving the reader blocked.
    mcp::LineReader answers(from_server[0]);
    mcp::write_all(to_server[1], R"({"jsonrpc":"2.0","id":"init","method":"initialize"})" "\n");
    // Reading this answer before the loop keeps the child's start-up out of the first sample.
    if (auto initialized = answers.read_request_line(); !initialized || !*initialized) return 1;
    std::vector<double> millis;
    std::size_t reply_bytes = 0;
    for (int i = 0; i < round_trips; ++i) {
        const std::string request =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"list_projects"}})" + "\n";
        const auto start = Clock::now();
        mcp::write_all(to_server[1], request);
        auto line = answers.read_request_line();
        // Stored before the answer is checked, so percentile has at least one value even when the
        // first call fails.
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!line || !*line) break;
        reply_bytes = (*line)->size();
    }
    ::close(to_server[1]);
    // Closing the request pipe gives the child end of input; waitpid then blocks until it has
    // exited and reaps it.
    int status = 0;
    ::waitpid(child, &status, 0);
    std::printf("list_projects through the bridge, %d calls (reply %zu bytes): p50 %.1f ms, p99 %.1f ms\n",
                static_cast<int>(millis.size()), reply_bytes, percentile(millis, 0.5), percentile(millis, 0.99));
    return millis.size() == round_trips ? 0 : 1;
}

// A field of /proc/self/status in KiB (VmRSS: now, VmHWM: the peak since the last reset).
long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The field name includes its colon, and atol skips the blanks after it and stops at the
        // unit: "VmHWM:   20480 kB" gives 20480.
        if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
    }
    return -1;
}

// Starts a new peak of the resident set (Linux: "5" to clear_refs).
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // Flushed here so that a refused write shows in the stream state returned below, not first in
    // the destructor.
    clear.flush();
    return static_cast<bool>(clear);
}

// run_query on results far larger than it may answer, alone and 8 at once:
// the process's peak resident set while they run, above where it started.
int large_results(command::Runtime& runtime, const model::ConnectionConfig& config) {
    const struct {
        const char* what;
        const char* sql;
    } queries[] = {
        {"1,001 rows of 1 MiB (a 1 GiB FETCH answer)", "SELECT repeat('x', 1048576) FROM generate_series(1, 1001)"},
        {"1,000,000 rows of 1,000 bytes (a 1 GB result)", "SELECT repeat('x', 1000) FROM generate_series(1, 1000000)"},
    };
    int failures = 0;
    for (const auto& query : queries) {
        for (const int clients : {1, concurrent_clients}) {
            // The reset comes before each combination, so a peak left by an earlier one does not
            // count towards this one.
            if (!reset_peak()) return 1;
            const long before = status_kib("VmRSS:");
            std::atomic<int> failed{0};
            std::atomic<std::size_t> answered_bytes{0};
            const auto start = Clock::now();
            std::vector<std::thread> threads;
            for (int c = 0; c < clients; ++c) {
                // Capturing by reference is sound because the threads are joined before the loop's
                // locals go out of scope. Each thread blocks on its future while the query runs on
                // the runtime.
                threads.emplace_back([&] {
                    auto answer = asio::co_spawn(runtime.io(),
                                                 mcp::run_database_tool("run_query",
                                                                        model::Json{{"sql", query.sql}, {"maxRows", 1000}},
                                                                        config),
                                                 asio::use_future)
                                      .get();
                    // Both queries yield more than the 1,000 rows asked for, so an answer not
                    // marked truncated counts as a failure. Serialising the answer here also adds
                    // to the measured peak and time.
                    if (!answer || !(*answer)["truncated"].get<bool>()) ++failed;
                    else answered_bytes += answer->dump().size();
                });
            }
            for (auto& thread : threads) thread.join();
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::printf("run_query on %s, %d at once: peak resident set %ld KiB, %ld KiB above the %ld KiB before "
                        "(answers %zu bytes each, %.0f ms)%s\n",
                        query.what, clients, status_kib("VmHWM:"), status_kib("VmHWM:") - before, before,
                        answered_bytes.load() / static_cast<std::size_t>(clients), took, failed ? ", SOME FAILED" : "");
            failures += failed;
        }
    }
    return failures ? 1 : 0;
}

int concurrent_queries(command::Runtime& runtime, const model::ConnectionConfig& config) {
    // Earlier benchmarks have already raised this peak, so the two printed figures differ only if
    // these queries go above it.
    const long before = peak_kib();
    std::vector<double> millis;
    std::mutex lock;
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < concurrent_clients; ++c) {
        clients.emplace_back([&] {
            // A client sends its next query only after the previous answer, so at most 8 are in
            // flight. The 200 samples put p50 at index 100 and p99 at index 198.
            for (int q = 0; q < queries_per_client; ++q) {
                const auto began = Clock::now();
                auto answer = asio::co_spawn(runtime.io(),
                                             mcp::run_database_tool("run_query",
                                                                    model::Json{{"sql", "SELECT g, md5(g::text) FROM generate_series(1, 5000) g"},
                                                                                {"maxRows", 1000}},
                                                                    config),
                                             asio::use_future)
                                  .get();
                // Taken before the lock, so waiting for another client to store its sample is not
                // counted.
                const double took = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
                std::lock_guard guard(lock);
                // -1 marks a failed query; real durations are not negative, so the any_of below
                // can find it.
                millis.push_back(answer ? took : -1);
            }
        });
    }
    for (auto& client : clients) client.join();
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const bool failed = std::any_of(millis.begin(), millis.end(), [](double m) { return m < 0; });
    std::printf("run_query, %d clients x %d queries of 1,000 rows: total %.0f ms, per query p50 %.1f ms, p99 %.1f ms, "
                "peak memory %ld KiB (before %ld KiB)%s\n",
                concurrent_clients, queries_per_client, total, percentile(millis, 0.5), percentile(millis, 0.99),
                peak_kib(), before, failed ? ", SOME FAILED" : "");
    return failed ? 1 : 0;
}

}  // namespace

int main() {
    sorvel::benchmarks::print_machine();
    command::Runtime runtime;
    const auto home = std::filesystem::temp_directory_path() / ("sorvel-mcp-bench-" + std::to_string(::getpid()));
    // Combined with |=, which does not short-circuit, so a failing benchmark does not stop the
    // later ones.
    int failed = 0;
    {
        // The inner block ends the cluster's lifetime before _Exit, which runs no destructors.
        benchmarks::BenchCluster cluster("sorvel-bench-mcp");
        if (!cluster.ready()) {
            std::printf("no PostgreSQL cluster\n");
            return 1;
        }
        // First, before the 32 MiB workspace of the bridge's round trips is in memory.
        failed |= large_results(runtime, cluster.config());
        failed |= bridge_round_trips(home, runtime);
        failed |= concurrent_queries(runtime, cluster.config());
    }
    // The error_code overload reports a failed removal here instead of throwing, so the
    // benchmark's result still decides the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    // _Exit does not promise to flush stdio, so results still buffered, as when output goes to a
    // pipe, could be lost.
    std::fflush(stdout);
    // The bridge threads hold the runtime's references until the process ends.
    std::_Exit(failed);
}
