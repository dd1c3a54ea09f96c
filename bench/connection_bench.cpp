// The connection driver against a plain blocking libpq loop on the same
// server: connect time (plain and TLS) and the round trip of SELECT 1 (simple
// protocol) and SELECT $1::int4 (extended), the driver on the application's
// runtime (4 workers, each connection's driver on a thread of its own), on 4
// workers sharing one io_context with the drivers (Asio's shared scheduler), on
// the same 4 workers with an io_context told to expect one thread (concurrency
// hint 1), and on one thread. The sides take turns over the rounds; connect is
// timed alone on both sides (closing is outside the time), and the round trips
// run on connections opened before the rounds, each side turning over several.
// libpq against itself first shows how far a per-round ratio spreads when the
// two sides are the same program. Beside the driver's rows, the whole query
// command (execute_query through the command table, as the window's call
// arrives: arguments decoded, the task started, the reply record made and
// sent) against the same libpq loop.
//
// Then the stall: SELECT 1 round trips on one connection while a CPU-heavy
// handler (the JSON form of a 5,000-table catalog written and read back,
// without yielding) runs on the same runtime, for each of the three
// multi-threaded shapes in turn: what a scheduler that keeps work on one
// thread would cost every other socket and timer.
//
// Uses the cluster named by $SORVEL_BENCH_PG_ENV (a postgres.env file), or
// starts a throw-away one with scripts/test-services/postgres.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>
#include <new>

#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <libpq-fe.h>

#include "app/application.hpp"
#include "app/command_table.hpp"
#include "bench_cluster.hpp"
#include "bench_rounds.hpp"
#include "command/runtime.hpp"
#include "ipc/connections.hpp"
#include "ipc/queries.hpp"
#include "workspace/project_windows.hpp"
#include "model/catalog.hpp"
#include "postgres/client_environment.hpp"
#include "postgres/connection.hpp"

namespace {

// C++ allocations of the whole process (the driver's, Asio's and the
// coroutine frames'; libpq's own are C allocations and not counted).
std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

constexpr int connects_per_round = 5;
// Round trips alternate in short rounds: on a shared machine the state of the
// processors (busy, or halted and slow to wake) changes every few hundred
// milliseconds, and short rounds put both sides under the same state.
constexpr int round_trips_per_round = 500;
constexpr int round_trip_rounds = 40;
// Each side's round trips turn over this many connections, one per round: the
// latency of a round trip depends on the processors the client thread and the
// server process landed on, and one pair per side would make that luck the result.
constexpr int round_trip_connections = 4;
// The catalog the stall's handler writes and reads back: the size the explorer's budgets are set for.
constexpr int stall_tables = 5'000;
constexpr int stall_columns = 20;
// Round trips keep going this long after the handler ended, and start this long before it is posted.
constexpr auto stall_margin = std::chrono::milliseconds(30);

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
    double cpu_us = 0, switches = 0, allocations = 0;
};

Usage usage_now() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {us(u.ru_utime) + us(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw),
            static_cast<double>(allocations.load())};
}

// Per round trip, one entry per round, for the side being measured.
struct SideCost {
    std::vector<double> cpu_us, switches, allocations;
    void add(const Usage& before, const Usage& after) {
        cpu_us.push_back((after.cpu_us - before.cpu_us) / round_trips_per_round);
        switches.push_back((after.switches - before.switches) / round_trips_per_round);
        allocations.push_back((after.allocations - before.allocations) / round_trips_per_round);
    }
};

// The middle half of the rounds' ratios (25th to 75th percentile): a single round
// that a scheduling hiccup fell on moves the lowest or highest, not this.
void print_middle_half(const benchmarks::Comparison& c) {
    if (c.ratios.empty()) return;
    auto ratios = c.ratios;
    std::sort(ratios.begin(), ratios.end());
    std::printf("  ratio's middle half [%.2f-%.2f]\n", ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]);
}

void print_cost(const char* side, const SideCost& cost) {
    const auto cpu = benchmarks::spread_of(cost.cpu_us), switches = benchmarks::spread_of(cost.switches);
    std::printf("  %s per round trip: CPU %.1f us [%.1f-%.1f], context switches %.2f [%.2f-%.2f], C++ allocations %.1f\n",
                side, cpu.median, cpu.low, cpu.high, switches.median, switches.low, switches.high,
                benchmarks::spread_of(cost.allocations).median);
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

// The runtime's worker count on an io_context without connection loops, the
// drivers on strands of it. With the default concurrency hint it is Asio's
// shared scheduler (the runtime's shape before the drivers had threads of
// their own); with a hint of 1 its scheduler neither wakes a second worker to
// take over epoll_wait on each completion nor hands work posted from a worker
// to the idle ones.
struct Workers {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::vector<std::thread> workers;
    explicit Workers(int concurrency_hint) : io(concurrency_hint) {
        for (unsigned i = 0; i < command::Runtime::worker_threads; ++i) workers.emplace_back([this] { io.run(); });
    }
    ~Workers() {
        guard.reset();
        io.stop();
        for (auto& worker : workers) worker.join();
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

// The whole query command as the page's bridge calls it (the console's
// session, the statement's reply record), without the bridge itself: µs per
// SELECT 1, negative when one failed.
// One execute_query call through the command table, waited for as the window waits for its reply.
command::CommandOutcome call_execute_query(app::Application& app) {
    auto promise = std::make_shared<std::promise<command::CommandOutcome>>();
    auto answer = promise->get_future();
    command::CommandCall call;
    call.name = "execute_query";
    call.payload = nlohmann::json{{"sql", "SELECT 1"}};
    call.window_label = "bench";
    call.reply = command::ReplyChannel([promise](command::CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
    if (!app::invoke_handler(app, call)) return command::fail("execute_query is not a command");
    return answer.get();
}

double command_round_trips(app::Application& app, SideCost& cost) {
    const auto before = usage_now();
    const auto start = Clock::now();
    for (int i = 0; i < round_trips_per_round; ++i) {
        const auto outcome = call_execute_query(app);
        if (!outcome) {
            std::fprintf(stderr, "execute_query failed: %s\n", outcome.error().dump().c_str());
            return -1;
        }
    }
    const double per_query = ms_since(start) * 1000 / round_trips_per_round;
    cost.add(before, usage_now());
    return per_query;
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

model::SchemaInfo stall_catalog() {
    model::SchemaInfo catalog;
    catalog.schemas = {"public"};
    catalog.search_path = {"public"};
    for (int t = 0; t < stall_tables; ++t) {
        model::TableInfo table;
        table.schema = "public";
        table.name = "table_" + std::to_string(t);
        table.kind = "table";
        for (int c = 0; c < stall_columns; ++c) {
            model::ColumnInfo column;
            column.name = "column_" + std::to_string(c);
            column.data_type = c % 2 ? "text" : "integer";
            column.nullable = c > 0;
            column.primary_key = c == 0;
            table.columns.push_back(std::move(column));
        }
        catalog.tables.push_back(std::move(table));
    }
    return catalog;
}

// The heavy handler: the catalog's JSON text written and read back in one go,
// as a catalog reply or a workspace holding it is; ms it ran, negative on failure.
double catalog_round(const model::SchemaInfo& catalog) {
    const auto start = Clock::now();
    const auto text = model::write_json(catalog, model::JsonStyle::compact);
    const auto back = model::read_json_text<model::SchemaInfo>(text);
    const double ms = ms_since(start);
    return back && back->tables.size() == catalog.tables.size() ? ms : -1;
}

struct Stall {
    double handler_ms = 0;         // how long the heavy handler ran
    double longest_ms = 0;         // the longest round trip meanwhile
    double median_us = 0;          // the median round trip over the whole window
    int during = 0;                // round trips completed while the handler ran
};

// SELECT 1 round trips on `connection` (driven on `io`) from before the heavy
// handler starts until after it ended. The handler is either posted to `io`
// from outside its workers (as a command from the window arrives), or runs in a
// coroutine on `io` right after its own query on `other` answered (as a
// command builds its reply from a query's rows: on the worker the answer
// resumed it on).
Stall stall(asio::io_context& io, const postgres::SharedConnection& connection, const postgres::SharedConnection& other,
            bool after_reply, const model::SchemaInfo& catalog) {
    std::atomic<int> phase{0};  // 0 before the handler, 1 running, 2 ended
    std::promise<double> handled;
    auto handler_ms = handled.get_future();
    const auto heavy = [&] {
        phase = 1;
        const double ms = catalog_round(catalog);
        phase = 2;
        handled.set_value(ms);
    };
    auto measured = asio::co_spawn(
        io,
        [](postgres::SharedConnection c, std::atomic<int>& state) -> asio::awaitable<Stall> {
            std::vector<double> times;
            Stall figures;
            auto ended = Clock::time_point::max();
            for (;;) {
                const auto start = Clock::now();
                auto answer = co_await postgres::simple_query(c, "SELECT 1");
                if (!answer) co_return Stall{.handler_ms = -1};
                const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                times.push_back(us);
                figures.longest_ms = std::max(figures.longest_ms, us / 1000);
                const int now = state.load();
                if (now == 1) ++figures.during;
                if (now == 2 && ended == Clock::time_point::max()) ended = Clock::now();
                if (Clock::now() - ended > stall_margin) break;
            }
            figures.median_us = benchmarks::spread_of(std::move(times)).median;
            co_return figures;
        }(connection, phase),
        asio::use_future);
    std::this_thread::sleep_for(stall_margin);
    if (after_reply) {
        asio::co_spawn(
            io,
            [](postgres::SharedConnection c, decltype(heavy)& work) -> asio::awaitable<void> {
                co_await postgres::simple_query(c, "SELECT 1");
                work();
            }(other, heavy),
            asio::detached);
    } else {
        asio::post(io, heavy);
    }
    auto figures = measured.get();
    const double ms = handler_ms.get();  // the handler holds references into this frame
    if (figures.handler_ms >= 0) figures.handler_ms = ms;
    return figures;
}

struct StallSide {
    const char* name;
    asio::io_context& io;
    const postgres::SharedConnection& connection;
    const postgres::SharedConnection& other;
    std::vector<double> longest{}, during{}, median{};
};

// The sides take turns, the one that goes first moving on every round.
int stall_comparison(std::vector<StallSide> sides) {
    const auto catalog = stall_catalog();
    for (const bool after_reply : {false, true}) {
        std::vector<double> handler_ms;
        for (auto& s : sides) s.longest.clear(), s.during.clear(), s.median.clear();
        for (int round = 0; round < benchmarks::comparison_rounds; ++round) {
            for (std::size_t i = 0; i < sides.size(); ++i) {
                auto& s = sides[(i + static_cast<std::size_t>(round)) % sides.size()];
                const auto figures = stall(s.io, s.connection, s.other, after_reply, catalog);
                if (figures.handler_ms < 0) {
                    std::printf("stall: %s failed\n", s.name);
                    return 1;
                }
                handler_ms.push_back(figures.handler_ms);
                s.longest.push_back(figures.longest_ms);
                s.during.push_back(figures.during);
                s.median.push_back(figures.median_us);
            }
        }
        const auto handler = benchmarks::spread_of(handler_ms);
        std::printf("stall, handler %s: a %d-table catalog's JSON written and read back without yielding, %.0f ms [%.0f-%.0f]; "
                    "%d rounds, sides alternated\n",
                    after_reply ? "run by a coroutine after its query's answer" : "posted from outside the workers",
                    stall_tables, handler.median, handler.low, handler.high, benchmarks::comparison_rounds);
        for (const auto& s : sides) {
            const auto l = benchmarks::spread_of(s.longest), d = benchmarks::spread_of(s.during),
                       m = benchmarks::spread_of(s.median);
            std::printf("  %s: longest SELECT 1 round trip on another connection meanwhile %.1f ms [%.1f-%.1f]; round "
                        "trips completed while the handler ran %.0f [%.0f-%.0f]; median round trip %.1f us [%.1f-%.1f]\n",
                        s.name, l.median, l.low, l.high, d.median, d.low, d.high, m.median, m.low, m.high);
        }
        std::fflush(stdout);
    }
    return 0;
}

int bench() {
    command::Runtime runtime;
    Workers shared(ASIO_CONCURRENCY_HINT_DEFAULT);
    Workers hint_one(1);
    SingleThread loop;
    benchmarks::print_machine("before");

    for (const bool tls : {false, true}) {
        const auto c = benchmarks::alternate([&] { return driver_connect(runtime.io(), tls); },
                                             [&] { return libpq_connect(tls); });
        benchmarks::print_comparison(tls ? "connect, TLS" : "connect, direct", "driver", "libpq", "ms", c);
        if (c.ratios.empty()) return 1;
    }

    struct Scheduler {
        const char* name;
        asio::io_context& io;
        std::vector<postgres::SharedConnection> connections{};
        postgres::SharedConnection second{};
    };
    Scheduler schedulers[] = {{"runtime (4 workers, a thread per connection)", runtime.io()},
                              {"4 workers, shared scheduler", shared.io},
                              {"4 workers, concurrency hint 1", hint_one.io},
                              {"one thread", loop.io}};
    for (auto& scheduler : schedulers) {
        for (int i = 0; i < round_trip_connections; ++i) {
            auto opened = run_in(scheduler.io, postgres::connect_postgres(config(false)));
            if (!opened) {
                std::fprintf(stderr, "connect failed: %s\n", opened.error().message.c_str());
                return 1;
            }
            scheduler.connections.push_back(std::move(*opened));
        }
    }
    // Twice as many blocking connections: the second half is libpq's own other side below.
    std::vector<PGconn*> blocking;
    const auto finish_blocking = [&] {
        for (PGconn* connection : blocking) PQfinish(connection);
    };
    for (int i = 0; i < 2 * round_trip_connections; ++i) {
        blocking.push_back(blocking_connect(false));
        if (PQstatus(blocking.back()) != CONNECTION_OK) {
            std::fprintf(stderr, "connect failed\n");
            finish_blocking();
            return 1;
        }
    }
    // A libpq side of the round trips: the set of connections from `first` on, turned over one per round.
    const auto libpq_side = [&blocking](std::size_t first, bool extended, SideCost& cost) {
        return [&blocking, &cost, first, extended, turn = 0]() mutable {
            return libpq_round_trips(blocking[first + turn++ % round_trip_connections], extended, cost);
        };
    };
    int status = 0;
    {
        // libpq against itself: the spread of a per-round ratio with nothing to tell the sides apart, which is
        // the machine's own; the driver's spread reads against it.
        SideCost first, second;
        const auto c = benchmarks::alternate(libpq_side(0, false, first), libpq_side(round_trip_connections, false, second),
                                             round_trip_rounds);
        benchmarks::print_comparison("SELECT 1, libpq against libpq (the machine's own spread)", "libpq", "libpq", "us", c);
        print_middle_half(c);
        if (c.ratios.empty()) status = 1;
    }
    for (const bool extended : {false, true}) {
        for (const auto& scheduler : schedulers) {
            SideCost ours, theirs;
            const auto c = benchmarks::alternate(
                [&, turn = 0]() mutable {
                    const auto& connection = scheduler.connections[turn++ % round_trip_connections];
                    return driver_round_trips(scheduler.io, connection, extended, ours);
                },
                libpq_side(0, extended, theirs), round_trip_rounds);
            const std::string name = std::string(extended ? "SELECT $1::int4" : "SELECT 1") + ", " + scheduler.name;
            benchmarks::print_comparison(name.c_str(), "driver", "libpq", "us", c);
            print_middle_half(c);
            print_cost("driver", ours);
            print_cost("libpq", theirs);
            if (c.ratios.empty()) status = 1;
            if (&scheduler == &schedulers[0]) {
                // The driver on the application's runtime within 5 % of libpq, per-round ratios' median.
                benchmarks::judge_comparison((name + ", driver against libpq").c_str(), "us", c,
                                             {.on = benchmarks::Goal::On::ratio, .most = 1.05});
            }
        }
    }
    {
        // Beside the driver's row: the whole query command on the application's own runtime.
        app::Application app{app::AppConfig{}};
        auto context = app.context("bench");
        // The window's project, as a window that opened one has it.
        if (auto registry = app.state().project_windows.registry.lock()) {
            workspace::ProjectWindow window;
            window.project_id = "bench";
            (*registry)->emplace("bench", std::move(window));
        }
        const auto connected = run_in(
            app.runtime().io(), ipc::connect_database(context, app.state().project_windows, std::nullopt, config(false)));
        if (!connected) {
            std::fprintf(stderr, "connect_database failed: %s\n", connected.error().dump().c_str());
            finish_blocking();
            return 1;
        }
        SideCost ours, theirs;
        const auto c = benchmarks::alternate([&] { return command_round_trips(app, ours); },
                                             libpq_side(0, false, theirs), round_trip_rounds);
        benchmarks::print_comparison("SELECT 1, execute_query on the application's runtime", "command", "libpq", "us", c);
        print_middle_half(c);
        print_cost("command", ours);
        print_cost("libpq", theirs);
        if (c.ratios.empty()) status = 1;
        // A query's cost at most libpq's, one more round trip and half a millisecond: the difference is judged
        // against this run's own libpq round trip.
        const double libpq_us = c.theirs.empty() ? 0 : benchmarks::spread_of(c.theirs).median;
        benchmarks::judge_comparison("SELECT 1, execute_query against libpq", "us", c,
                                     {.on = benchmarks::Goal::On::difference, .most = libpq_us + 500});
    }
    finish_blocking();
    std::vector<StallSide> stall_sides;
    for (auto& scheduler : std::span(schedulers).first(3)) {
        auto opened = run_in(scheduler.io, postgres::connect_postgres(config(false)));
        if (!opened) {
            std::fprintf(stderr, "connect failed: %s\n", opened.error().message.c_str());
            return 1;
        }
        scheduler.second = std::move(*opened);
        stall_sides.push_back({scheduler.name, scheduler.io, scheduler.connections.front(), scheduler.second});
    }
    if (stall_comparison(std::move(stall_sides)) != 0) status = 1;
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
