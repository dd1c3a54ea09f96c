// The connection driver against a plain blocking libpq loop on the same
// server: connect time (plain and TLS) and the round trip of SELECT 1.
//
// Uses the cluster named by $SORVEL_BENCH_PG_ENV (a postgres.env file), or
// starts a throw-away one with scripts/test-services/postgres.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include "bench_cluster.hpp"
#include "command/runtime.hpp"
#include "postgres/client_environment.hpp"
#include "postgres/connection.hpp"

extern char** environ;

namespace {

using namespace sorvel;

std::map<std::string, std::string> server;



model::ConnectionConfig config(bool tls) {
    model::ConnectionConfig c;
    c.host = server["SORVEL_TEST_PG_HOST"];
    c.port = static_cast<std::uint16_t>(std::stoi(server["SORVEL_TEST_PG_PORT"]));
    c.user = server["SORVEL_TEST_PG_USER"];
    c.password = server["SORVEL_TEST_PG_PASSWORD"];
    c.database = server["SORVEL_TEST_PG_DATABASE"];
    c.tls = tls ? model::TlsMode::require : model::TlsMode::disable;
    return c;
}

PGconn* blocking_connect(bool tls) {
    const auto c = config(tls);
    const std::string port = std::to_string(c.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "gssencmode", nullptr};
    const char* values[] = {c.host.c_str(),     port.c_str(),  c.user.c_str(), c.password.c_str(),
                            c.database.c_str(), tls ? "require" : "disable", "disable", nullptr};
    return PQconnectdbParams(keys, values, 0);
}

template <class T>
T run_on(command::Runtime& runtime, asio::awaitable<T> task) {
    return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
}

command::Runtime& runtime() {
    static command::Runtime instance;
    return instance;
}

void driver_connect(benchmark::State& state, bool tls) {
    for (auto _ : state) {
        auto connection = run_on(runtime(), postgres::connect_postgres(config(tls)));
        if (!connection) state.SkipWithError(connection.error().message.c_str());
        benchmark::DoNotOptimize(connection);
    }
}

void libpq_connect(benchmark::State& state, bool tls) {
    for (auto _ : state) {
        PGconn* connection = blocking_connect(tls);
        if (PQstatus(connection) != CONNECTION_OK) state.SkipWithError(PQerrorMessage(connection));
        PQfinish(connection);
    }
}

constexpr int round_trips_per_batch = 200;

// Each iteration is a batch; the counter gives the time of one round trip.
void report_round_trips(benchmark::State& state) {
    state.counters["round_trip"] = benchmark::Counter(static_cast<double>(state.iterations()) * round_trips_per_batch,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One worker thread: the driver's own cost, without hand-offs between threads.
struct SingleThread {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};
    ~SingleThread() {
        guard.reset();
        io.stop();
        thread.join();
    }
};

template <class T>
T run_single(SingleThread& loop, asio::awaitable<T> task) {
    return asio::co_spawn(loop.io, std::move(task), asio::use_future).get();
}

// The batch runs inside one coroutine on the runtime, as a command body would.
void driver_select_one(benchmark::State& state, bool extended, bool single) {
    SingleThread loop;
    auto run = [&](auto task) { return single ? run_single(loop, std::move(task)) : run_on(runtime(), std::move(task)); };
    auto connection = run(postgres::connect_postgres(config(false)));
    if (!connection) {
        state.SkipWithError(connection.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto elapsed = run([](postgres::SharedConnection c, bool ext) -> asio::awaitable<double> {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < round_trips_per_batch; ++i) {
                if (ext) {
                    postgres::Statement statement;
                    statement.sql = "SELECT $1::int4";
                    statement.parameters.push_back("1");
                    auto answer = co_await postgres::query(c, std::move(statement));
                    benchmark::DoNotOptimize(answer);
                } else {
                    auto answer = co_await postgres::simple_query(c, "SELECT 1");
                    benchmark::DoNotOptimize(answer);
                }
            }
            co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }(*connection, extended));
        state.SetIterationTime(elapsed);
    }
    report_round_trips(state);
}

void libpq_select_one(benchmark::State& state, bool extended) {
    PGconn* connection = blocking_connect(false);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < round_trips_per_batch; ++i) {
            const char* value = "1";
            PGresult* result = extended ? PQexecParams(connection, "SELECT $1::int4", 1, nullptr, &value, nullptr,
                                                       nullptr, 0)
                                        : PQexec(connection, "SELECT 1");
            benchmark::DoNotOptimize(PQgetvalue(result, 0, 0));
            PQclear(result);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    report_round_trips(state);
    PQfinish(connection);
}

BENCHMARK_CAPTURE(driver_connect, direct, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libpq_connect, direct, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(driver_connect, tls, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libpq_connect, tls, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(driver_select_one, simple, false, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(driver_select_one, simple_one_thread, false, true)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libpq_select_one, simple, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(driver_select_one, extended, true, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(driver_select_one, extended_one_thread, true, true)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libpq_select_one, extended, true)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    postgres::isolate_client_environment();
    const benchmarks::BenchCluster cluster("sorvel-bench-postgres");
    if (!cluster.ready()) return 1;
    server = cluster.settings();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runtime().stop();
    return 0;
}
