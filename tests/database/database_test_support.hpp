#pragma once

// The runtime and the test cluster's settings for the database suites.

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "command/runtime.hpp"
#include "postgres/client_environment.hpp"
#include "postgres/connection.hpp"
#include "database/console_session.hpp"
#include "support/run_task.hpp"
#include "support/services.hpp"

namespace sorvel::testing {

// libpq must never read PG* variables of the test's environment; this runs
// before main, while the process has one thread.
inline const bool client_environment_isolated = [] {
    postgres::isolate_client_environment();
    return true;
}();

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
inline postgres::SharedConnection connect_or_fail(command::Runtime& runtime, model::ConnectionConfig config) {
    auto connected = run_on(runtime, postgres::connect_postgres(std::move(config)));
    if (!connected) {
        ADD_FAILURE() << connected.error().message << " / " << connected.error().detail.value_or("");
        return nullptr;
    }
    return *connected;
}

// Runs SQL text (several statements) on the fixture's database, as a suite
// sets up its tables; without the fixture it does nothing, each test says so.
inline void run_on_fixture(const std::string& sql) {
    auto service = postgres_service();
    if (!service) return;
    command::Runtime runtime;
    auto connection = connect_or_fail(runtime, fixture_config(*service));
    if (!connection) return;
    auto done = run_on(runtime, postgres::simple_query(connection, sql));
    if (!done) ADD_FAILURE() << done.error().message << " / " << done.error().detail.value_or("");
}

// Connects a console's SQL and Control sessions to the fixture and installs
// them in the console; the answer is the installed session.
inline database::DatabaseSession connect_console_or_fail(command::Runtime& runtime, const PostgresService& service,
                                                         database::ConsoleSession& console) {
    database::DatabaseSession session;
    session.sql = connect_or_fail(runtime, fixture_config(service));
    session.control = connect_or_fail(runtime, fixture_config(service));
    if (!session.sql || !session.control) return session;
    session.backend_pid = postgres::server_backend_pid(*session.sql);
    (**database::lock_console_session(console)).database_session = session;
    return session;
}

// Binds a window to a project in the registry, as opening a project window does.
inline void register_project_window(app::Application& application, const std::string& label, std::string project_id) {
    auto registry = application.state().project_windows.registry.lock();
    ASSERT_TRUE(registry);
    workspace::ProjectWindow window;
    window.project_id = std::move(project_id);
    (*registry)->emplace(label, std::move(window));
}

// The first value of the first row of a simple query.
inline std::string scalar(command::Runtime& runtime, const postgres::SharedConnection& connection, std::string sql) {
    auto answer = run_on(runtime, postgres::simple_query(connection, std::move(sql)));
    if (!answer) return "error: " + answer.error().message;
    for (const auto& result : *answer) {
        if (!result.rows.empty() && !result.rows[0].empty()) return result.rows[0][0].value_or("NULL");
    }
    return "no rows";
}

}  // namespace sorvel::testing
