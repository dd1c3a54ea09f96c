/*
 * Gives grid tests a fixture that drives the command functions directly and returns every outcome
 * as JSON. A test runs SQL to get a statement, then hands that statement back to page() or
 * submit(), which take the page token or the edit token out of it. Successful replies and errors
 * come back through the same path, so a test tells them apart by the "message" member. The console
 * and the second connection reach the same database in separate sessions, which is how a test sees
 * what has been committed.
 */
#pragma once

// A window's shared console connected to the PostgreSQL fixture through the
// real connect command, with the grid commands called as the interface calls
// them, and a second connection that plays another program.

#include <string>
#include <vector>

#include "database_test_support.hpp"
#include "ipc/connections.hpp"
#include "ipc/queries.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::testing {

using command::ReplyJson;

// The reader's JSON type, for the argument readers.
inline model::Json plain(const ReplyJson& value) { return model::Json::parse(value.dump()); }

class GridConsole : public ::testing::Test {
protected:
    // The window is registered before connecting because the connect command works on that
    // window's entry. Each ASSERT leaves SetUp at once, so a missing service is never
    // dereferenced.
    void SetUp() override {
        auto found = postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        register_project_window(app, context.window_label, "project-a");
        auto connected = run(ipc::connect_database(context, windows(), std::nullopt, fixture_config(service)));
        ASSERT_TRUE(connected) << connected.error().dump();
        other = connect_or_fail(app.runtime(), fixture_config(service));
    }
    void TearDown() override { workspace::remove_project_window(windows(), context.window_label); }

    workspace::ProjectWindows& windows() { return app.state().project_windows; }

    template <class T>
    T run(asio::awaitable<T> task) {
        return run_on(app.runtime(), std::move(task));
    }
    // Merges success and failure into one JSON value, so callers can look at "message" or "code"
    // without unwrapping the outcome first.
    static ReplyJson answer(const command::CommandOutcome& outcome) { return outcome ? *outcome : outcome.error(); }

    ReplyJson query(std::string sql) { return answer(run(ipc::execute_query(context, windows(), std::nullopt, std::move(sql)))); }
    // The statement of a one-statement run, failing the test on an error.
    ReplyJson statement(std::string sql) {
        auto reply = query(sql);
        EXPECT_FALSE(reply.contains("message")) << sql << ": " << reply.dump();
        // EXPECT has already recorded the failure by now. The empty object avoids indexing a
        // "statements" member that an error reply lacks.
        return reply.contains("statements") ? reply["statements"][0] : ReplyJson::object();
    }
    // Needs a statement that carries a page token. Leaving out `filters` sends no filter list,
    // while an empty array sends an empty one, and the command treats the two differently. Sort
    // and filter entries must be readable, as they are dereferenced unchecked.
    ReplyJson page(const ReplyJson& shown, std::uint64_t offset, std::uint32_t limit, const ReplyJson& sort,
                   std::optional<ReplyJson> filters = std::nullopt) {
        std::vector<grid::GridSort> sorts;
        for (const auto& entry : sort) sorts.push_back(*grid::GridSort::from_arg(plain(entry)));
        std::optional<std::vector<grid::GridFilter>> conditions;
        if (filters) {
            conditions.emplace();
            for (const auto& entry : *filters) conditions->push_back(*grid::GridFilter::from_arg(plain(entry)));
        }
        return answer(run(ipc::grid_page(context, windows(), std::nullopt, shown["page"]["token"].get<std::string>(), offset, limit,
                                         std::move(sorts), std::move(conditions))));
    }
    // Needs a statement with an edit token. A change that cannot be read fails the test and is
    // left out, and the rest of the batch is still sent.
    ReplyJson submit(const ReplyJson& shown, const ReplyJson& changes) {
        std::vector<model::GridChange> list;
        for (const auto& change : changes) {
            auto read = model::GridChange::from_arg(plain(change));
            EXPECT_TRUE(read) << change.dump();
            if (read) list.push_back(std::move(*read));
        }
        return answer(run(ipc::submit_grid(context, windows(), std::nullopt, shown["edit"]["token"].get<std::string>(), std::move(list))));
    }
    ReplyJson status() { return answer(run(ipc::transaction_status(context, windows(), std::nullopt))); }
    ReplyJson finish(bool commit) { return answer(run(ipc::finish_transaction(context, windows(), std::nullopt, commit))); }
    // What another program sees.
    std::string seen(std::string sql) { return scalar(app.runtime(), other, std::move(sql)); }

    // Members are destroyed in reverse order, so the second connection goes before the application
    // whose runtime it was opened on. The context is made from `app` and must stay below it.
    app::Application app{app::AppConfig{}};
    command::CommandContext context = app.context("project-1");
    PostgresService service;
    postgres::SharedConnection other;
};

// A JSON value written inline: J(R"([1, "a"])").
inline ReplyJson J(const char* text) { return ReplyJson::parse(text); }

}  // namespace sorvel::testing
