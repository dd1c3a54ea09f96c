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

// The same settings as the interface sends them to the connection commands.
inline nlohmann::json fixture_config_json(const PostgresService& service, const std::string& password) {
    return {{"name", "fixture"},     {"host", service.host},    {"port", std::stoi(service.port)},
            {"database", service.database}, {"user", service.user},   {"password", password},
            {"tls", "disable"},      {"readOnly", false},       {"searchPath", nullptr},
            {"sslRootCert", nullptr}, {"ssh", nullptr}};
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

// Runs a suite's set-up SQL (its tables and rows) on a connection of its own.
// Without the fixture it does nothing: each test's SetUp reports that.
inline void run_fixture_sql(std::string sql) {
    auto service = postgres_service();
    if (!service) return;
    command::Runtime runtime;
    auto setup = connect_or_fail(runtime, fixture_config(*service));
    if (!setup) return;
    auto done = run_on(runtime, postgres::simple_query(setup, std::move(sql)));
    if (!done) ADD_FAILURE() << "set-up SQL failed: " << done.error().message;
}

// A test with a console whose SQL and Control sessions are connected to the
// fixture anew for every test.
class FixtureConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        session = connect_console_or_fail(runtime, service, console);
        ASSERT_TRUE(session.sql && session.control);
    }

    command::Runtime runtime;
    PostgresService service;
    database::DatabaseSession session;
    database::ConsoleSession console = database::new_console_session();
};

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
