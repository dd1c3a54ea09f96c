#pragma once

// A database of its own on a benchmark's cluster, made anew each run.

#include <cstdio>
#include <optional>
#include <string>

#include "bench_cluster.hpp"
#include "bench_support.hpp"
#include "postgres/connection.hpp"

namespace sorvel::benchmarks {

// The settings that reach a new empty database `name` on the cluster (the one a previous run left is dropped
// first); nothing, said on standard error, when the server could not be reached.
inline std::optional<model::ConnectionConfig> fresh_database(command::Runtime& runtime, const BenchCluster& cluster,
                                                             const std::string& name) {
    auto config = cluster.config();
    config.name = "bench";
    auto admin = run_on(runtime, postgres::connect_postgres(config));
    if (!admin) {
        std::fprintf(stderr, "connect failed: %s\n", admin.error().message.c_str());
        return std::nullopt;
    }
    run_on(runtime, postgres::simple_query(*admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"));
    run_on(runtime, postgres::simple_query(*admin, "CREATE DATABASE " + name));
    config.database = name;
    return config;
}

}  // namespace sorvel::benchmarks
