// Schema snapshots of 500 relations per side: time of `schema_structure` (its
// own connection, the read-only transaction and the five catalog queries) for
// a desired and a target schema of 500 tables each (10 columns, a primary and
// a unique key, a check, a foreign key to the previous table and two indexes),
// and the size of the encoded snapshot. The comparison of the two is timed by
// bench/schema-compare.ts.
//
// Uses the cluster named by $SORVEL_BENCH_PG_ENV (a postgres.env file), or
// starts a throw-away one with scripts/test-services/postgres.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bench_rounds.hpp"
#include "bench_cluster.hpp"
#include "bench_database.hpp"
#include "command/runtime.hpp"
#include "postgres/client_environment.hpp"
#include "postgres/connection.hpp"
#include "schema_design/schema_snapshot.hpp"

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

constexpr int repetitions = 5;
constexpr int tables = 500;

using benchmarks::median;
using benchmarks::run_on;

std::string schema_sql(const std::string& schema) {
    return "CREATE SCHEMA " + schema + "; DO $$ BEGIN FOR i IN 1.." + std::to_string(tables) +
           " LOOP EXECUTE format('CREATE TABLE " + schema +
           ".t%s (c0 bigint PRIMARY KEY, c1 integer CHECK (c1 > 0), c2 text UNIQUE, c3 integer, c4 bigint %s, c5 "
           "integer DEFAULT 0, c6 text, c7 numeric(10,2), c8 timestamptz, c9 boolean)', i, CASE WHEN i > 1 THEN "
           "format('REFERENCES " + schema + ".t%s (c0)', i - 1) ELSE '' END); EXECUTE format('CREATE INDEX ON " +
           schema + ".t%s (c6)', i); EXECUTE format('CREATE INDEX ON " + schema +
           ".t%s (lower(c2))', i); END LOOP; END $$;";
}

}  // namespace

int main() {
    sorvel::benchmarks::print_machine();
    postgres::isolate_client_environment();
    benchmarks::BenchCluster cluster("sorvel-snapshot-bench");
    if (!cluster.ready()) {
        std::fprintf(stderr, "no PostgreSQL cluster\n");
        return 1;
    }
    command::Runtime runtime;
    const auto fresh = benchmarks::fresh_database(runtime, cluster, "snapshot_bench");
    if (!fresh) return 1;
    const auto config = *fresh;
    {
        auto connection = run_on(runtime, postgres::connect_postgres(config));
        auto made = run_on(runtime, postgres::simple_query(*connection, schema_sql("desired") + schema_sql("target")));
        if (!made) {
            std::fprintf(stderr, "fixture failed: %s\n", made.error().message.c_str());
            return 1;
        }
    }

    for (const char* schema : {"desired", "target"}) {
        std::vector<double> times;
        std::size_t bytes = 0;
        std::size_t relations = 0;
        for (int i = 0; i < repetitions; ++i) {
            auto start = Clock::now();
            auto snapshot = run_on(runtime, schema_design::schema_structure(config, schema));
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!snapshot) {
                std::fprintf(stderr, "snapshot failed: %s\n", snapshot.error().message.c_str());
                return 1;
            }
            bytes = snapshot->serialize()->size();
            relations = snapshot->tables.size();
        }
        std::printf("snapshot of %s (%zu relations): %.0f ms (median of %d, %.0f–%.0f ms), %.2f MiB JSON\n", schema, relations,
                    median(times), repetitions, *std::min_element(times.begin(), times.end()),
                    *std::max_element(times.begin(), times.end()), bytes / 1048576.0);
    }
    return 0;
}
