#pragma once

// The window the AI commands run in: a project window "main" whose console
// holds two connections to a scratch database of the test cluster, made once
// per suite.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "assistant/state.hpp"
#include "catalog/scratch_database.hpp"
#include "command/events.hpp"
#include "database/console_session.hpp"
#include "support/temp_dir.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::testing {

// Customers and their orders, for the chat's catalogue and questions.
inline constexpr const char* shop_schema =
    "CREATE SCHEMA shop;"
    "CREATE TABLE shop.customers (id int PRIMARY KEY, name text NOT NULL);"
    "CREATE TABLE shop.orders (id int PRIMARY KEY, customer_id int REFERENCES shop.customers(id), total numeric);";

class AiConsoleTest : public ::testing::Test {
protected:
    // Called from a suite's SetUpTestSuite. With `private_data_home` the
    // suite's settings and models go to a folder of its own.
    static void open_scratch(const std::string& prefix, const std::string& schema, bool private_data_home) {
        auto found = postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        runtime = new command::Runtime();
        scratch = new ScratchDatabase(*runtime, *found, prefix);
        if (!schema.empty()) scratch->run(schema);
        if (private_data_home) {
            data_home = new TempDir();
            ::setenv("XDG_DATA_HOME", data_home->path().c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        delete scratch;
        delete runtime;
        delete data_home;
        scratch = nullptr;
        runtime = nullptr;
        data_home = nullptr;
    }

    void SetUp() override {
        workspace::ProjectWindow window;
        window.project_id = "project";
        database::DatabaseSession session;
        session.connection_id = "source-1";
        session.sql = scratch->connect();
        session.control = scratch->connect();
        (**database::lock_console_session(window.shared_console)).database_session = session;
        console = window.shared_console;
        (**windows.registry.lock())["main"] = window;
    }

    static inline command::Runtime* runtime = nullptr;
    static inline ScratchDatabase* scratch = nullptr;
    static inline TempDir* data_home = nullptr;
    workspace::ProjectWindows windows;
    assistant::Assistant assistant;
    command::Events events;
    database::ConsoleSession console;
};

}  // namespace sorvel::testing
