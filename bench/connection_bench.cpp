// The connection driver against a plain blocking libpq loop on the same
// server: connect time (plain and TLS) and the round trip of SELECT 1 (simple
// protocol) and SELECT $1::int4 (extended), the driver on the application's
// runtime (4 workers) and on one thread. The sides take turns over the rounds;
// connect is timed alone on both sides (closing is outside the time), and the
// round trips run on connections opened before the rounds.
//
// Uses the cluster named by $SORVEL_BENCH_PG_ENV (a postgres.env file), or
// starts a throw-away one with scripts/test-services/postgres.

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <libpq-fe.h>

#include "bench_cluster.hpp"
#include "bench_rounds.hpp"
#include "command/runtime.hpp"
#include "postgres/client_environment.hpp"
#include "postgres/connection.hpp"

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

constexpr int connects_per_round = 5;
constexpr int round_trips_per_round = 2000;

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

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The process's CPU time and context switches over a side's round trips: on a
// loaded machine the wall clock mostly measures the other processes, these
// what each round trip costs.
struct Usage {
    double cpu_us = 0, switches = 0;
};

Usage usage_now() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {us(u.ru_utime) + us(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

// Per round trip, one entry per round, for the side being measured.
struct SideCost {
    std::vector<double> cpu_us, switches;
    void add(const Usage& before, const Usage& after) {
        cpu_us.push_back((after.cpu_us - before.cpu_us) / round_trips_per_round);
        switches.push_back((after.switches - before.switches) / round_trips_per_round);
    }
};

void print_cost(const char* side, const SideCost& cost) {
    const auto cpu = benchmarks::spread_of(cost.cpu_us), switches = benchmarks::spread_of(cost.switches);
    std::printf("  %s per round trip: CPU %.1f us [%.1f-%.1f], context switches %.2f [%.2f-%.2f]\n", side, cpu.median,
                cpu.low, cpu.high, switches.median, switches.low, switches.high);
}

// One worker thread: the driver's own cost, without hand-offs between threads.
struct SingleThread {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};
    ~SingleThread() {
        guard.reset();
        io.stop();
        thread.join();
    }
};

template <class T>
T run_in(asio::io_context& io, asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
}

// Mean connect time of one round, in ms; negative when a connect failed.
double driver_connect(asio::io_context& io, bool tls) {
    double total = 0;
    for (int i = 0; i < connects_per_round; ++i) {
        const auto start = Clock::now();
        auto connection = run_in(io, postgres::connect_postgres(config(tls)));
        total += ms_since(start);
        if (!connection) {
            std::fprintf(stderr, "driver connect failed: %s\n", connection.error().message.c_str());
            return -1;
        }
    }
    return total / connects_per_round;
}

double libpq_connect(bool tls) {
    double total = 0;
    for (int i = 0; i < connects_per_round; ++i) {
        const auto start = Clock::now();
        PGconn* connection = blocking_connect(tls);
        total += ms_since(start);
        const bool ok = PQstatus(connection) == CONNECTION_OK;
        if (!ok) std::fprintf(stderr, "libpq connect failed: %s", PQerrorMessage(connection));
        PQfinish(connection);
        if (!ok) return -1;
    }
    return total / connects_per_round;
}

// The round trips of one round inside one coroutine, as a command body makes
// them; µs per round trip, negative when one failed.
double driver_round_trips(asio::io_context& io, const postgres::SharedConnection& connection, bool extended,
                          SideCost& cost) {
    const auto before = usage_now();
    const double per_round_trip = run_in(io, [](postgres::SharedConnection c, bool ext) -> asio::awaitable<double> {
        const auto start = Clock::now();
        for (int i = 0; i < round_trips_per_round; ++i) {
            bool ok = false;
            if (ext) {
                postgres::Statement statement;
                statement.sql = "SELECT $1::int4";
                statement.parameters.push_back("1");
                auto answer = co_await postgres::query(c, std::move(statement));
                ok = answer && answer->rows.size() == 1;
            } else {
                auto answer = co_await postgres::simple_query(c, "SELECT 1");
                ok = answer && answer->size() == 1 && answer->front().rows.size() == 1;
            }
            if (!ok) co_return -1.0;
        }
        co_return ms_since(start) * 1000 / round_trips_per_round;
    }(connection, extended));
    cost.add(before, usage_now());
    return per_round_trip;
}

double libpq_round_trips(PGconn* connection, bool extended, SideCost& cost) {
    const auto before = usage_now();
    const auto start = Clock::now();
    for (int i = 0; i < round_trips_per_round; ++i) {
        const char* value = "1";
        PGresult* result = extended ? PQexecParams(connection, "SELECT $1::int4", 1, nullptr, &value, nullptr, nullptr, 0)
                                    : PQexec(connection, "SELECT 1");
        const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
        PQclear(result);
        if (!ok) return -1;
    }
    const double per_round_trip = ms_since(start) * 1000 / round_trips_per_round;
    cost.add(before, usage_now());
    return per_round_trip;
}

int bench() {
    command::Runtime runtime;
    SingleThread loop;
    benchmarks::print_machine("before");

    for (const bool tls : {false, true}) {
        const auto c = benchmarks::alternate([&] { return driver_connect(runtime.io(), tls); },
                                             [&] { return libpq_connect(tls); });
        benchmarks::print_comparison(tls ? "connect, TLS" : "connect, direct", "driver", "libpq", "ms", c);
        if (c.ratios.empty()) return 1;
    }

    auto on_runtime = run_in(runtime.io(), postgres::connect_postgres(config(false)));
    auto on_one_thread = run_in(loop.io, postgres::connect_postgres(config(false)));
    PGconn* blocking = blocking_connect(false);
    if (!on_runtime || !on_one_thread || PQstatus(blocking) != CONNECTION_OK) {
        std::fprintf(stderr, "connect failed\n");
        PQfinish(blocking);
        return 1;
    }
    int status = 0;
    for (const bool extended : {false, true}) {
        for (const bool one_thread : {false, true}) {
            auto& io = one_thread ? loop.io : runtime.io();
            const auto& connection = one_thread ? *on_one_thread : *on_runtime;
            SideCost ours, theirs;
            const auto c = benchmarks::alternate([&] { return driver_round_trips(io, connection, extended, ours); },
                                                 [&] { return libpq_round_trips(blocking, extended, theirs); });
            const std::string name = std::string(extended ? "SELECT $1::int4" : "SELECT 1") +
                                     (one_thread ? ", one thread" : ", runtime (4 workers)");
            benchmarks::print_comparison(name.c_str(), "driver", "libpq", "us", c);
            print_cost("driver", ours);
            print_cost("libpq", theirs);
            if (c.ratios.empty()) status = 1;
        }
    }
    PQfinish(blocking);
    benchmarks::print_machine("after");
    return status;
}

}  // namespace

int main() {
    postgres::isolate_client_environment();
    const benchmarks::BenchCluster cluster("sorvel-bench-postgres");
    if (!cluster.ready()) return 1;
    server = cluster.settings();
    return bench();
}
