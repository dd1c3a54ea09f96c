// Time to the first page of `SELECT * FROM big` (1,000,000 rows of id, md5
// text, numeric, timestamptz) through the execution core, next to psql's full
// fetch of the same statement on the same server, with peak memory of both.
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

#include "bench_cluster.hpp"
#include "bench_support.hpp"
#include "command/runtime.hpp"
#include "postgres/client_environment.hpp"
#include "database/console_session.hpp"
#include "database/query.hpp"
#include "grid/results.hpp"


namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

constexpr int repetitions = 5;

std::map<std::string, std::string> server;
const benchmarks::BenchCluster* cluster_in_use = nullptr;

using benchmarks::median;
using benchmarks::run_on;
using benchmarks::run_program;

long self_max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int bench() {
    command::Runtime runtime;
    auto sql = run_on(runtime, postgres::connect_postgres(cluster_in_use->config()));
    auto control = run_on(runtime, postgres::connect_postgres(cluster_in_use->config()));
    if (!sql || !control) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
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
    auto console = database::new_console_session();
    (**database::lock_console_session(console)).database_session = session;

    const long rss_before = self_max_rss_kib();
    std::vector<double> ours;
    std::size_t reply_bytes = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto started = Clock::now();
        auto result = run_on(runtime, database::run_query_core(session, console, "SELECT * FROM big"));
        if (!result || !result->statements.at(0).page) {
            std::fprintf(stderr, "the first page did not load\n");
            return 1;
        }
        reply_bytes = grid::serialize_query_result(*result).size();
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    const long rss_after = self_max_rss_kib();

    // Inside a user transaction the same text runs as written: all rows
    // stream through the collector, which keeps the first 5,000.
    std::vector<double> streamed;
    std::size_t streamed_reply_bytes = 0;
    for (int i = 0; i < repetitions; ++i) {
        run_on(runtime, database::run_query_core(session, console, "BEGIN"));
        const auto started = Clock::now();
        auto result = run_on(runtime, database::run_query_core(session, console, "SELECT * FROM big"));
        if (!result || result->statements.at(0).rows.size() != 5'000) {
            std::fprintf(stderr, "the ordinary form did not answer 5,000 rows\n");
            return 1;
        }
        streamed_reply_bytes = grid::serialize_query_result(*result).size();
        streamed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        run_on(runtime, database::run_query_core(session, console, "ROLLBACK"));
    }
    const long rss_streamed = self_max_rss_kib();

    const std::string psql = server["SORVEL_TEST_PG_BIN"] + "/psql";
    std::vector<double> theirs;
    long psql_rss = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto started = Clock::now();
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

    const double our_ms = median(ours);
    const double psql_ms = median(theirs);
    std::printf("first page through run_query_core: %.1f ms (median of %d; reply %zu bytes)\n", our_ms, repetitions,
                reply_bytes);
    std::printf("psql --csv full fetch:             %.1f ms (median of %d)\n", psql_ms, repetitions);
    std::printf("ratio psql / first page:           %.1fx\n", psql_ms / our_ms);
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
    const benchmarks::BenchCluster cluster("sorvel-bench-first-page");
    if (!cluster.ready()) return 1;
    server = cluster.settings();
    cluster_in_use = &cluster;
    const int status = bench();
    return status;
}
