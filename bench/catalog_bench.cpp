// The full catalog of a database with 5,000 tables of 20 columns each: time
// of `introspect_source` (its own connection, the read-only transaction and
// every catalog query), the reply's JSON, and the process's peak memory.
//
// Uses the cluster named by $SORVEL_BENCH_PG_ENV (a postgres.env file), or
// starts a throw-away one with scripts/test-services/postgres.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bench_rounds.hpp"
#include "bench_cluster.hpp"
#include "bench_database.hpp"
#include "catalog/catalog_commands.hpp"
#include "catalog/catalog_queries.hpp"
#include "command/runtime.hpp"
#include "model/json_form.hpp"
#include "postgres/client_environment.hpp"
#include "postgres/connection.hpp"

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

// Odd, so `median` picks the true middle of the sorted times (index 2 of 5) and not the upper of
// two middle ones.
constexpr int repetitions = 5;
constexpr int tables = 5'000;
constexpr int columns = 20;

using benchmarks::median;
using benchmarks::run_on;

// A memory figure of /proc/self/status in KiB: "VmRSS:" now, "VmHWM:" the peak since the last reset.
long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon in `field` holds the match to the whole name; std::stol then skips the padding
        // and stops at the unit, so "VmRSS:   1234 kB" gives 1234.
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return -1;
}

// Writing 5 makes Linux lower the peak to the present resident size. The temporary stream flushes
// and closes at the end of the statement, so the reset is done when the function returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main() {
    sorvel::benchmarks::print_machine();
    postgres::isolate_client_environment();
    // Declared before the runtime and so destroyed after it: a throw-away server is stopped only
    // once the runtime is gone, on early returns too.
    benchmarks::BenchCluster cluster("sorvel-catalog-bench");
    if (!cluster.ready()) {
        std::fprintf(stderr, "no PostgreSQL cluster\n");
        return 1;
    }
    command::Runtime runtime;
    const auto fresh = benchmarks::fresh_database(runtime, cluster, "catalog_bench");
    if (!fresh) return 1;
    const auto config = *fresh;
    {
        auto connection = run_on(runtime, postgres::connect_postgres(config));
        std::string columns_sql = "c1 bigint PRIMARY KEY";
        // Counts from 2 because c1 is the key: c2 integer, c3 text and so on to c20 integer.
        for (int c = 2; c <= columns; ++c) columns_sql += ", c" + std::to_string(c) + (c % 2 ? " text" : " integer");
        // One DO block makes the tables on the server, which saves a round trip per table. `i %
        // 10` spreads them evenly over ten schemas, 500 in each: i = 4,999 makes s9.t4999, i =
        // 5,000 makes s0.t5000.
        const std::string make = "DO $$ BEGIN FOR i IN 1.." + std::to_string(tables) +
                                 " LOOP EXECUTE format('CREATE TABLE s%s.t%s (" + columns_sql +
                                 ")', i % 10, i); END LOOP; END $$";
        std::string schemas;
        for (int s = 0; s < 10; ++s) schemas += "CREATE SCHEMA s" + std::to_string(s) + ";";
        // The schemas come first because the tables are made inside them. Sent as one simple
        // query, the statements share an implicit transaction, so a failure leaves none of them.
        auto made = run_on(runtime, postgres::simple_query(*connection, schemas + make));
        if (!made) {
            std::fprintf(stderr, "fixture failed: %s\n", made.error().message.c_str());
            return 1;
        }
    }

    const long baseline = status_kib("VmRSS:");
    std::vector<double> full_ms;
    std::vector<double> json_ms;
    std::vector<double> summary_ms;
    long peak = 0;
    long load_peak = 0;
    std::size_t json_bytes = 0;
    std::size_t relations = 0;
    for (int i = 0; i < repetitions; ++i) {
        reset_peak();
        auto start = Clock::now();
        auto full = run_on(runtime, catalog::introspect_source(config, std::nullopt));
        auto loaded = Clock::now();
        if (!full) {
            std::fprintf(stderr, "load failed: %s\n", full.error().message.c_str());
            return 1;
        }
        // The high-water mark only grows between resets, so the load's own peak has to be read
        // before the reply value is built.
        if (i == 0) load_peak = status_kib("VmHWM:");  // later rounds start with what the allocator kept
        auto reply = model::write_json_value(*full);
        // Taken before the compact text is written, so `json_ms` covers the reply value alone; the
        // text is made just for its size.
        auto replied = Clock::now();
        json_bytes = model::write_json(*full, model::JsonStyle::compact).size();
        relations = full->tables.size();
        if (i == 0) peak = status_kib("VmHWM:");
        full_ms.push_back(std::chrono::duration<double, std::milli>(loaded - start).count());
        json_ms.push_back(std::chrono::duration<double, std::milli>(replied - loaded).count());

        std::optional<catalog::CatalogLoadRequest> summary = catalog::CatalogLoadRequest(catalog::SummaryLoad{});
        // The summary load gets a clock of its own, while this round's full record and reply are
        // still held.
        start = Clock::now();
        auto names = run_on(runtime, catalog::introspect_source(config, summary));
        if (!names) return 1;
        summary_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("full catalog of %zu relations x %d columns: %.0f ms (median of %d)\n", relations, columns, median(full_ms), repetitions);
    std::printf("reply value from the record:   %.0f ms; compact JSON %.1f MiB\n", median(json_ms), json_bytes / 1048576.0);
    std::printf("summary catalog (names only):  %.0f ms\n", median(summary_ms));
    std::printf("peak memory: %.1f MiB while loading, %.1f MiB with the reply value (process before loading: %.1f MiB)\n",
                load_peak / 1024.0, peak / 1024.0, baseline / 1024.0);
    return 0;
}
