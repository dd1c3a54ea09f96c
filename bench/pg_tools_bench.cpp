// Backup and restore of a pgbench database through the application's runner
// (scrubbed environment, own process group, diagnostics reader, finishing
// and replacement) next to pg_dump and pg_restore started directly with the
// same arguments, in one run on the same server; and the time from a cancel
// to the command's answer while pg_dump runs.
//
// The scale comes from $SORVEL_BENCH_PGBENCH_SCALE (default 70, about 1 GB
// of table data). Uses the cluster named by $SORVEL_BENCH_PG_ENV, or starts a
// throw-away one with scripts/test-services/postgres.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_cluster.hpp"
#include "bench_rounds.hpp"
#include "bench_support.hpp"
#include "pg_tools/backup.hpp"
#include "pg_tools/restore.hpp"
#include "pg_tools/tool_runner.hpp"
#include "postgres/client_environment.hpp"

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Rounds of the cancel measurement only; the backup and restore comparisons leave their round
// count to benchmarks::alternate.
constexpr int repetitions = 3;
// psql, pgbench and the directly started tools come from this one directory. Program names are
// appended as they are, so the final slash must stay.
const std::string bin = "/usr/lib/postgresql/15/bin/";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int bench(const benchmarks::BenchCluster& cluster) {
    // atoi turns text that is not a number into 0. pgbench_accounts gets 100,000 rows per unit of
    // scale, so the default of 70 fills 7,000,000 rows.
    const int scale = std::getenv("SORVEL_BENCH_PGBENCH_SCALE") ? std::atoi(std::getenv("SORVEL_BENCH_PGBENCH_SCALE")) : 70;
    auto config = cluster.config();
    // libpq reads the password from this environment entry, so the connection strings built below
    // do without it.
    const std::string password = "PGPASSWORD=" + config.password;
    const std::string server = "host=" + config.host + " port=" + std::to_string(config.port) + " user=" + config.user + " sslmode=disable";
    const std::string admin = server + " dbname=" + config.database;
    // Each call must carry one statement: the server runs several statements in one -c string as a
    // single transaction, and it refuses CREATE DATABASE and DROP DATABASE inside one.
    auto psql = [&](const std::string& sql) {
        return benchmarks::run_program({bin + "psql", "--no-psqlrc", "-q", "-d", admin, "-c", sql},
                                       {password}, nullptr);
    };
    // A database left by an interrupted run would make the CREATE fail, so it is dropped first.
    psql("DROP DATABASE IF EXISTS bench_tools");
    psql("CREATE DATABASE bench_tools");
    const auto filled = Clock::now();
    if (benchmarks::run_program({bin + "pgbench", "-i", "-q", "-s", std::to_string(scale), server + " dbname=bench_tools"}, {password}, nullptr) != 0) {
        std::fprintf(stderr, "pgbench failed\n");
        return 1;
    }
    std::printf("pgbench scale %d filled in %.1f s\n", scale, seconds_since(filled));
    // From here on config names the filled database, for the backups and for conninfo. admin was
    // built earlier and still names the cluster's own database, which psql needs because a session
    // cannot drop the database it is connected to.
    config.database = "bench_tools";

    command::Runtime runtime;
    const fs::path work = fs::temp_directory_path() / ("sorvel-pg-tools-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string conninfo = pg_tools::tool_conninfo(config, config.port, false);
    pg_tools::BackupOptions options{pg_tools::DatabaseScope{}, false, false, std::nullopt, pg_tools::BackupContent::all,
                                    pg_tools::BackupFormat::custom, std::nullopt, false};
    // Each side answers its time, or -1 when its program or its run failed: that ends the comparison.
    const auto dump_direct = [&]() -> double {
        const auto start = Clock::now();
        const int status = benchmarks::run_program(
            {bin + "pg_dump", "--dbname=" + conninfo, "--no-password", "--encoding=UTF8", "--lock-wait-timeout=10s",
             "--no-owner", "--no-privileges", "--format=custom", "--file=" + (work / "direct.dump").string()},
            {password}, nullptr);
        const double took = seconds_since(start);
        if (status != 0) std::fprintf(stderr, "pg_dump exited with %d\n", status);
        return status == 0 ? took : -1;
    };
    // The clock covers the whole command up to its answer, not just the time pg_dump runs. The
    // cancel signal is made new for each backup and is not raised here.
    const auto dump_sorvel = [&]() -> double {
        const auto start = Clock::now();
        auto made = benchmarks::run_on(runtime, pg_tools::backup_run(runtime, config, options, (work / "sorvel.dump").string(),
                                                                     std::make_shared<CancelSignal>()));
        const double took = seconds_since(start);
        if (!made) std::fprintf(stderr, "backup failed: %s\n", made.error().message.c_str());
        return made ? took : -1;
    };
    const auto backup = benchmarks::alternate(dump_sorvel, dump_direct);
    benchmarks::print_comparison("backup (custom format)", "Sorvel", "pg_dump", "s", backup);
    // No ratios means that a side answered -1. Stopping here also protects the next steps:
    // file_size throws when the file does not exist, and both restores read sorvel.dump.
    if (backup.ratios.empty()) return 1;
    std::printf("  archive %.0f MiB\n", static_cast<double>(fs::file_size(work / "sorvel.dump")) / 1048576.0);

    // Both sides restore this one archive, so a difference in time cannot come from different
    // archive contents.
    auto file = pg_tools::inspect_backup_path((work / "sorvel.dump").string());
    auto target = config;
    target.database = "bench_restore";
    // Called before each restore and outside its clock. The target must be empty: with
    // --exit-on-error, tables left by the round before would stop pg_restore at the first one it
    // tries to create.
    const auto fresh_target = [&] {
        return psql("DROP DATABASE IF EXISTS bench_restore") == 0 && psql("CREATE DATABASE bench_restore") == 0;
    };
    const auto restore_direct = [&]() -> double {
        if (!fresh_target()) return -1;
        const auto start = Clock::now();
        const int status = benchmarks::run_program(
            {bin + "pg_restore", "--dbname=" + pg_tools::tool_conninfo(target, target.port, false), "--no-password",
             "--single-transaction", "--exit-on-error", "--no-owner", "--no-privileges", "--", file->path},
            {password}, nullptr);
        const double took = seconds_since(start);
        if (status != 0) std::fprintf(stderr, "pg_restore exited with %d\n", status);
        return status == 0 ? took : -1;
    };
    const auto restore_sorvel = [&]() -> double {
        if (!fresh_target()) return -1;
        pg_tools::RestoreOptions restore{*file, pg_tools::BackupContent::all, false, false, false, std::nullopt, std::nullopt, std::nullopt};
        const auto start = Clock::now();
        auto restored = benchmarks::run_on(runtime, pg_tools::restore_run(runtime, target, restore, std::make_shared<CancelSignal>()));
        const double took = seconds_since(start);
        if (!restored) std::fprintf(stderr, "restore failed: %s\n", restored.error().message.c_str());
        return restored ? took : -1;
    };
    const auto restore = benchmarks::alternate(restore_sorvel, restore_direct);
    benchmarks::print_comparison("restore (single transaction)", "Sorvel", "pg_restore", "s", restore);
    if (restore.ratios.empty()) return 1;

    std::vector<double> latencies;
    for (int round = 0; round < repetitions; ++round) {
        auto cancel = std::make_shared<CancelSignal>();
        // The thread holds its own reference to the signal and raises it while run_on blocks the
        // main thread. The second of sleep gives pg_dump time to start; the scale must be large
        // enough for the dump to last longer than that.
        std::thread raise([cancel] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            cancel->raise();
        });
        auto started = Clock::now();
        auto cancelled = benchmarks::run_on(runtime, pg_tools::backup_run(runtime, config, options, (work / "cancel.dump").string(), cancel));
        // The join must come before raise leaves its scope, since destroying a joinable
        // std::thread ends the program. The second of sleep is then taken off the time: an answer
        // 1.045 s after the start counts as 45 ms.
        raise.join();
        latencies.push_back(seconds_since(started) - 1.0);
        if (cancelled) std::fprintf(stderr, "the backup finished before the cancel\n");
    }
    std::printf("cancel to answer while pg_dump runs: median %.0f ms\n", benchmarks::median(latencies) * 1000.0);
    psql("DROP DATABASE IF EXISTS bench_restore");
    psql("DROP DATABASE IF EXISTS bench_tools");
    fs::remove_all(work);
    return 0;
}

}  // namespace

int main() {
    postgres::isolate_client_environment();
    benchmarks::BenchCluster cluster("sorvel-bench-pg-tools");
    if (!cluster.ready()) {
        std::fprintf(stderr, "no PostgreSQL cluster\n");
        return 1;
    }
    benchmarks::print_machine("before");
    const int status = bench(cluster);
    benchmarks::print_machine("after");
    return status;
}
