// Time to the first page of `SELECT * FROM big` (1,000,000 rows of id, md5
// text, numeric, timestamptz) through the execution core, against the
// server's own floor (the same 500 rows and the table's row count read with
// blocking libpq on an open connection, as the execution core's connection is
// open too), in alternated rounds; psql's full fetch of the statement (its
// start and connect included) is shown beside them, with peak memory of both.
//
// Uses the cluster named by $SORVEL_BENCH_PG_ENV (a postgres.env file), or
// starts a throw-away one with scripts/test-services/postgres.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <libpq-fe.h>

#include "bench_cluster.hpp"
#include "bench_rounds.hpp"
#include "bench_support.hpp"
#include "command/runtime.hpp"
#include "postgres/client_environment.hpp"
#include "database/console_session.hpp"
#include "database/query.hpp"
#include "grid/results.hpp"


namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

// Rounds of the measures that are not compared with a peer.
constexpr int repetitions = benchmarks::comparison_rounds;

// Filled by main before bench runs. It is not const because operator[] is used to read it, which
// adds an empty string for a key that is not there.
std::map<std::string, std::string> server;
// Points at a local of main, so it is valid only while main runs; bench dereferences it without a
// check.
const benchmarks::BenchCluster* cluster_in_use = nullptr;

using benchmarks::median;
using benchmarks::run_on;
using benchmarks::run_program;

// The highest resident size since the process started, in KiB on Linux. It never falls, so a later
// reading includes every earlier phase, and the order of the phases in bench decides what each
// reading means.
long self_max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the phases in a fixed order: set up the table, the first page against the floor, the full
// stream, then psql. The first failure ends it with 1, before any result is printed.
int bench() {
    command::Runtime runtime;
    auto sql = run_on(runtime, postgres::connect_postgres(cluster_in_use->config()));
    auto control = run_on(runtime, postgres::connect_postgres(cluster_in_use->config()));
    if (!sql || !control) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    // Can be repeated on a cluster that is kept: a table that already has rows is left as it is,
    // and only ANALYZE runs again. Row 4, for example, holds the md5 of "4", the amount 5.00 and a
    // time four seconds after midnight.
    auto setup = run_on(runtime, postgres::simple_query(*sql,
        "CREATE TABLE IF NOT EXISTS big(id int PRIMARY KEY, hash text, amount numeric, created timestamptz); "
        "INSERT INTO big SELECT g, md5(g::text), g * 1.25, '2024-01-01'::timestamptz + g * interval '1 second' "
        "FROM generate_series(1, 1000000) g WHERE NOT EXISTS (SELECT 1 FROM big); ANALYZE big"));
    if (!setup) {
        std::fprintf(stderr, "setup failed: %s\n", setup.error().message.c_str());
        return 1;
    }
    database::DatabaseSession session;
    session.sql = *sql;
    session.control = *control;
    session.backend_pid = postgres::server_backend_pid(**sql);
    // The console gets the same session that is later passed to run_query_core beside it, so both
    // name the same connections.
    auto console = database::new_console_session();
    (**database::lock_console_session(console)).database_session = session;

    // Taken after the setup and before the first measured query, as the base for the later peaks.
    const long rss_before = self_max_rss_kib();
    std::size_t reply_bytes = 0;
    // Gives milliseconds, or -1 when the query fails or its first statement carries no page. The
    // clock stops before the reply is turned into JSON, so that work is not in the time.
    const auto first_page = [&]() -> double {
        const auto started = Clock::now();
        auto result = run_on(runtime, database::run_query_core(session, console, sql_text::scan_sql("SELECT * FROM big")));
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (!result || !result->statements.at(0).page) {
            std::fprintf(stderr, "the first page did not load\n");
            return -1;
        }
        // Only the size is kept. The replace handler puts a substitute character in place of
        // invalid UTF-8, where the default handler would throw.
        reply_bytes = model::write_json_value(*result).dump(-1, ' ', false, model::OrderedJson::error_handler_t::replace).size();
        return took;
    };
    // The floor: the server reading and sending the same first page, nothing else.
    const auto c = cluster_in_use->config();
    const std::string port = std::to_string(c.port);
    // The two arrays are matched by position and both end with a null pointer, so a new key needs
    // its value in the same place. The values borrow their text from c and port, which must
    // outlive the connect call.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "gssencmode", nullptr};
    const char* values[] = {c.host.c_str(), port.c_str(), c.user.c_str(), c.password.c_str(), c.database.c_str(),
                            "disable", "disable", nullptr};
    PGconn* blocking = PQconnectdbParams(keys, values, 0);
    // A failed connect still returns an object that has to be freed, and its message must be read
    // before PQfinish releases it.
    if (PQstatus(blocking) != CONNECTION_OK) {
        std::fprintf(stderr, "libpq connect failed: %s", PQerrorMessage(blocking));
        PQfinish(blocking);
        return 1;
    }
    // What the server must do for any client showing a first page with its row count: the page's rows and the count.
    const std::string floor_sql = "SELECT * FROM big LIMIT " + std::to_string(database::first_page_rows);
    // Runs the two statements one after the other, so the floor is the sum of both round trips.
    // The clock stops before the results are checked and freed.
    const auto server_floor = [&]() -> double {
        const auto started = Clock::now();
        PGresult* rows = PQexec(blocking, floor_sql.c_str());
        PGresult* count = PQexec(blocking, "SELECT count(*) FROM big");
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        const bool ok = PQresultStatus(rows) == PGRES_TUPLES_OK && PQntuples(rows) == static_cast<int>(database::first_page_rows) &&
                        PQresultStatus(count) == PGRES_TUPLES_OK;
        PQclear(rows);
        PQclear(count);
        if (!ok) std::fprintf(stderr, "the floor's queries failed\n");
        return ok ? took : -1;
    };
    // The blocking connection is opened before this and closed after it, so no round pays for a
    // connect.
    const auto against_floor = benchmarks::alternate(first_page, server_floor);
    PQfinish(blocking);
    if (against_floor.ratios.empty()) return 1;
    const std::vector<double>& ours = against_floor.ours;
    // Must be read before the streaming below, which could raise the peak and hide what the first
    // pages needed.
    const long rss_after = self_max_rss_kib();

    // Inside a user transaction the same text runs as written: all rows
    // stream through the collector, which keeps the first 5,000.
    std::vector<double> streamed;
    std::size_t streamed_reply_bytes = 0;
    for (int i = 0; i < repetitions; ++i) {
        // Opens the transaction outside the timed part. The ROLLBACK at the end of the round
        // closes it, so each round starts from the same state.
        run_on(runtime, database::run_query_core(session, console, sql_text::scan_sql("BEGIN")));
        const auto started = Clock::now();
        auto result = run_on(runtime, database::run_query_core(session, console, sql_text::scan_sql("SELECT * FROM big")));
        // Exactly 5,000 kept rows are expected out of the 1,000,000; any other number ends the
        // benchmark.
        if (!result || result->statements.at(0).rows.size() != 5'000) {
            std::fprintf(stderr, "the ordinary form did not answer 5,000 rows\n");
            return 1;
        }
        // Written before the clock is read, so the streamed times include the JSON, unlike those
        // of first_page.
        streamed_reply_bytes = model::write_json_value(*result).dump(-1, ' ', false, model::OrderedJson::error_handler_t::replace).size();
        streamed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        run_on(runtime, database::run_query_core(session, console, sql_text::scan_sql("ROLLBACK")));
    }
    const long rss_streamed = self_max_rss_kib();

    const std::string psql = server["SORVEL_TEST_PG_BIN"] + "/psql";
    std::vector<double> theirs;
    long psql_rss = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto started = Clock::now();
        // -X keeps a user's psqlrc from changing the run. The password goes through the
        // environment because psql has no option that takes one.
        const int status = run_program({psql, "-X", "--csv", "-h", server["SORVEL_TEST_PG_HOST"], "-p",
                                        server["SORVEL_TEST_PG_PORT"], "-U", server["SORVEL_TEST_PG_USER"], "-d",
                                        server["SORVEL_TEST_PG_DATABASE"], "-c", "SELECT * FROM big"},
                                       {"PGPASSWORD=" + server["SORVEL_TEST_PG_PASSWORD"]}, &psql_rss);
        if (status != 0) {
            std::fprintf(stderr, "psql failed with status %d\n", status);
            return 1;
        }
        theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }

    const auto ours_spread = benchmarks::spread_of(ours), psql_spread = benchmarks::spread_of(theirs);
    benchmarks::print_comparison("first page through run_query_core against the server's floor", "Sorvel",
                                 "floor (the page and its count, blocking libpq)", "ms", against_floor);
    // Subtracts round by round and then takes the spread, which can differ from subtracting the
    // medians: 10, 20, 30 ms against 9, 10, 29 ms gives differences of 1, 10, 1 and a median of 1,
    // while the medians are 10 apart. It relies on both lists holding the same round at the same
    // index.
    const auto over = benchmarks::spread_of([&] {
        std::vector<double> extra;
        for (std::size_t i = 0; i < ours.size(); ++i) extra.push_back(ours[i] - against_floor.theirs[i]);
        return extra;
    }());
    std::printf("Sorvel over the floor:             %.1f ms [%.1f-%.1f] (reply %zu bytes)\n", over.median, over.low, over.high,
                reply_bytes);
    std::printf("psql --csv full fetch:             %.1f ms [%.1f-%.1f] (median of %d; process start and connect included)\n",
                psql_spread.median, psql_spread.low, psql_spread.high, repetitions);
    // A ratio of two medians, not of paired rounds, since psql ran in a loop of its own: 3,000 ms
    // against 15 ms prints 200.0x.
    std::printf("ratio psql / first page:           %.1fx\n", psql_spread.median / ours_spread.median);
    std::printf("peak RSS, this process:            %.1f MiB (%.1f MiB before the queries)\n", rss_after / 1024.0,
                rss_before / 1024.0);
    std::printf("all rows streamed, 5,000 kept:     %.1f ms (median of %d; reply %zu bytes)\n", median(streamed),
                repetitions, streamed_reply_bytes);
    std::printf("peak RSS after streaming 1M rows:  %.1f MiB\n", rss_streamed / 1024.0);
    std::printf("peak RSS, psql:                    %.1f MiB\n", psql_rss / 1024.0);
    return 0;
}


}  // namespace

int main() {
    postgres::isolate_client_environment();
    // Lives until main returns, so it outlasts bench and the pointer to it.
    const benchmarks::BenchCluster cluster("sorvel-bench-first-page");
    if (!cluster.ready()) return 1;
    server = cluster.settings();
    cluster_in_use = &cluster;
    benchmarks::print_machine("before");
    const int status = bench();
    benchmarks::print_machine("after");
    return status;
}
