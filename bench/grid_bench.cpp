// The result grid's server work on `big` (1,000,000 rows of id, md5 text,
// numeric, timestamptz) and `big_5m` (the same columns, 5,000,000 rows): the
// export of all rows to CSV next to psql's \copy of the same rows to a file,
// in alternated rounds, with the peak memory of both processes; the first page
// sorted on the server by a column without an index; and one grid submission
// of 5,000 row updates.
//
// The export runs in a child process of this program (`grid_bench export`), so
// that its peak memory is the export's own. Uses the cluster named by
// $SORVEL_BENCH_PG_ENV, or starts a throw-away one.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "bench_cluster.hpp"
#include "bench_support.hpp"
#include "database/console_session.hpp"
#include "database/grid_results.hpp"
#include "database/grid_submit.hpp"
#include "database/query.hpp"
#include "database/result_export.hpp"
#include "postgres/client_environment.hpp"
#include "sql_text/scanner.hpp"

namespace {

using namespace sorvel;
using benchmarks::median;
using benchmarks::run_on;
using Clock = std::chrono::steady_clock;

constexpr int repetitions = 3;
constexpr int export_rounds = 5;
constexpr std::size_t submitted_rows = 5000;

struct ExportTable {
    const char* name;
    std::uint64_t rows;
};
constexpr ExportTable export_tables[] = {{"big", 1'000'000}, {"big_5m", 5'000'000}};

double ms_since(Clock::time_point started) { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); }

struct Console {
    command::Runtime runtime;
    database::DatabaseSession session;
    database::ConsoleSession console = database::new_console_session();

    bool open(const model::ConnectionConfig& config) {
        auto sql = run_on(runtime, postgres::connect_postgres(config));
        auto control = run_on(runtime, postgres::connect_postgres(config));
        if (!sql || !control) return false;
        session.sql = *sql;
        session.control = *control;
        session.backend_pid = postgres::server_backend_pid(**sql);
        (**database::lock_console_session(console)).database_session = session;
        return true;
    }
    std::expected<grid::QueryResult, AppError> run(std::string sql) {
        return run_on(runtime, database::run_query_core(session, console, sql_text::scan_sql(std::move(sql))));
    }
};

// The child: opens the table and exports all of its rows, as the command does after the save dialog.
int export_all(const model::ConnectionConfig& config, const std::string& table, std::uint64_t rows, const std::string& destination) {
    Console c;
    if (!c.open(config)) return 2;
    auto first = c.run("SELECT * FROM " + table);
    if (!first || !first->statements.at(0).export_token) return 3;
    grid::ResultExportRequest request;
    request.export_id = "bench";
    request.scope = grid::ExportScope::all;
    request.token = first->statements[0].export_token;
    const auto started = Clock::now();
    auto summary = run_on(c.runtime, database::run_result_export(c.console, request, destination, {}));
    const double elapsed = ms_since(started);
    if (!summary || summary->rows != rows) {
        std::fprintf(stderr, "export failed: %s\n", summary ? "row count" : summary.error().message.c_str());
        return 4;
    }
    // The command's own time, from the chosen destination to the renamed file, for the parent to read.
    std::FILE* timing = std::fopen((destination + ".ms").c_str(), "w");
    if (!timing) return 5;
    std::fprintf(timing, "%f\n", elapsed);
    std::fclose(timing);
    return 0;
}

int bench(const benchmarks::BenchCluster& cluster, const char* self) {
    const auto& server = cluster.settings();
    Console c;
    if (!c.open(cluster.config())) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    for (const auto& table : export_tables) {
        const std::string name = table.name, count = std::to_string(table.rows);
        auto setup = c.run(
            "CREATE TABLE IF NOT EXISTS " + name + "(id int PRIMARY KEY, hash text, amount numeric, created timestamptz); "
            "INSERT INTO " + name + " SELECT g, md5(g::text), g * 1.25, '2024-01-01'::timestamptz + g * interval '1 second' "
            "FROM generate_series(1, " + count + ") g WHERE NOT EXISTS (SELECT 1 FROM " + name + "); ANALYZE " + name);
        if (!setup) {
            std::fprintf(stderr, "setup failed: %s\n", setup.error().message.c_str());
            return 1;
        }
    }

    const auto folder = std::filesystem::temp_directory_path() / ("sorvel-grid-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string ours_file = (folder / "ours.csv").string();
    const std::string psql_file = (folder / "psql.csv").string();
    const std::string password = "PGPASSWORD=" + server.at("SORVEL_TEST_PG_PASSWORD");
    const std::string host = server.at("SORVEL_TEST_PG_HOST");
    const std::string port = server.at("SORVEL_TEST_PG_PORT");
    // From the command's start (the destination chosen) to the renamed file, against psql's whole run.
    for (const auto& table : export_tables) {
        long our_rss = 0, psql_rss = 0;
        auto ours = [&]() -> double {
            if (benchmarks::run_program({self, "export", table.name, std::to_string(table.rows), ours_file},
                                        {"SORVEL_BENCH_PG_ENV=" + cluster.environment_file()}, &our_rss) != 0) {
                std::fprintf(stderr, "the export child failed\n");
                return -1;
            }
            double command_ms = -1;
            if (std::FILE* timing = std::fopen((ours_file + ".ms").c_str(), "r")) {
                if (std::fscanf(timing, "%lf", &command_ms) != 1) command_ms = -1;
                std::fclose(timing);
            }
            return command_ms;
        };
        auto theirs = [&]() -> double {
            const auto started = Clock::now();
            const std::string copy = std::string("\\copy (SELECT * FROM ") + table.name + " ORDER BY id) TO '" + psql_file + "' CSV HEADER";
            const int status = benchmarks::run_program(
                {server.at("SORVEL_TEST_PG_BIN") + "/psql", "-X", "-h", host, "-p", port, "-U", server.at("SORVEL_TEST_PG_USER"), "-d",
                 server.at("SORVEL_TEST_PG_DATABASE"), "-c", copy},
                {password}, &psql_rss);
            if (status != 0) {
                std::fprintf(stderr, "psql failed with status %d\n", status);
                return -1;
            }
            return ms_since(started);
        };
        benchmarks::print_machine("export start");
        const auto compared = benchmarks::alternate(ours, theirs, export_rounds);
        const std::string title = "export of all " + std::to_string(table.rows) + " rows to CSV / psql \\copy";
        benchmarks::print_comparison(title.c_str(), "export", "psql", "ms", compared);
        if (compared.ratios.empty()) return 1;
        std::printf("  files: %ju bytes (psql %ju); peak RSS %.1f MiB (psql %.1f MiB)\n",
                    static_cast<std::uintmax_t>(std::filesystem::file_size(ours_file)),
                    static_cast<std::uintmax_t>(std::filesystem::file_size(psql_file)), our_rss / 1024.0, psql_rss / 1024.0);
        benchmarks::print_machine("export end");
    }
    std::filesystem::remove_all(folder);

    // The first page sorted by a column without an index, then one page further.
    std::vector<double> sorted;
    for (int i = 0; i < repetitions; ++i) {
        auto first = c.run("SELECT * FROM big");
        if (!first) return 1;
        const auto& page = *first->statements[0].page;
        const auto started = Clock::now();
        auto answer = run_on(c.runtime, database::load_grid_page(c.console, page.token, 0, 500,
                                                                 {{2, grid::SortDirection::desc}}, std::nullopt));
        if (!answer) {
            std::fprintf(stderr, "sorted page failed: %s\n", answer.error().message.c_str());
            return 1;
        }
        sorted.push_back(ms_since(started));
    }

    // 5,000 updates of one loaded page in one submission, rolled back after.
    std::vector<double> submitted;
    for (int i = 0; i < repetitions; ++i) {
        auto first = c.run("SELECT * FROM big");
        if (!first) return 1;
        const auto& token = first->statements[0].page->token;
        auto page = run_on(c.runtime, database::load_grid_page(c.console, token, 0, submitted_rows, {}, std::nullopt));
        if (!page) return 1;
        std::vector<model::GridChange> changes;
        for (std::size_t row = 0; row < submitted_rows; ++row) {
            changes.push_back(model::GridRowUpdate{row, {{1, model::GridTextValue{"changed " + std::to_string(row)}}}});
        }
        const auto started = Clock::now();
        auto reply = run_on(c.runtime, database::submit_grid_changes(c.console, page->statements[0].edit->token, std::move(changes)));
        submitted.push_back(ms_since(started));
        if (!reply) {
            std::fprintf(stderr, "submission failed: %s\n", reply.error().message.c_str());
            return 1;
        }
        c.run("ROLLBACK");
    }

    std::printf("first page sorted by amount desc:     %.1f ms (median of %d)\n", median(sorted), repetitions);
    std::printf("submit_grid of 5,000 row updates:     %.0f ms (median of %d)\n", median(submitted), repetitions);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sorvel::benchmarks::print_machine();
    postgres::isolate_client_environment();
    const benchmarks::BenchCluster cluster("sorvel-bench-grid");
    if (!cluster.ready()) return 1;
    if (argc == 5 && std::string(argv[1]) == "export") return export_all(cluster.config(), argv[2], std::stoull(argv[3]), argv[4]);
    return bench(cluster, argv[0]);
}
