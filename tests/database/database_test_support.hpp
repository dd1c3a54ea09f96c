#pragma once

// The runtime and the test cluster's settings for the database suites.

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "database/connection.hpp"
#include "support/services.hpp"

namespace sorvel::testing {

// Runs one coroutine on a runtime and waits for its answer.
template <class T>
T run_on(app::Runtime& runtime, asio::awaitable<T> task) {
    return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
}

inline model::ConnectionConfig fixture_config(const PostgresService& service) {
    model::ConnectionConfig config;
    config.name = "fixture";
    config.host = service.host;
    config.port = static_cast<std::uint16_t>(std::stoi(service.port));
    config.user = service.user;
    config.password = service.password;
    config.database = service.database;
    config.tls = model::TlsMode::disable;
    return config;
}

// Opens a connection or fails the test.
inline database::SharedConnection connect_or_fail(app::Runtime& runtime, model::ConnectionConfig config) {
    auto connected = run_on(runtime, database::connect_postgres(std::move(config)));
    if (!connected) {
        ADD_FAILURE() << connected.error().message << " / " << connected.error().detail.value_or("");
        return nullptr;
    }
    return *connected;
}

// The first value of the first row of a simple query.
inline std::string scalar(app::Runtime& runtime, const database::SharedConnection& connection, std::string sql) {
    auto answer = run_on(runtime, database::simple_query(connection, std::move(sql)));
    if (!answer) return "error: " + answer.error().message;
    for (const auto& result : *answer) {
        if (!result.rows.empty() && !result.rows[0].empty()) return result.rows[0][0].value_or("NULL");
    }
    return "no rows";
}

}  // namespace sorvel::testing
