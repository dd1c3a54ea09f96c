// A query request scans its SQL text once: the command body makes the scanned
// text and every check after it (read-only guard, paging plan, inspection,
// transaction text, export recipe) reads that value. The scanner counts the
// texts it scans.

#include "app/application.hpp"
#include "database_test_support.hpp"
#include "ipc/connections.hpp"
#include "ipc/queries.hpp"
#include "sql_text/scanner.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::ipc {
namespace {

using testing::fixture_config;
using testing::run_on;

class ScanOnce : public ::testing::Test {
protected:
    void SetUp() override {
        auto service = testing::postgres_service();
        ASSERT_TRUE(service) << "the postgres fixture is not running";
        testing::register_project_window(app, context.window_label, "project-a");
        auto connected = run_on(app.runtime(), connect_database(context, app.state().project_windows, std::nullopt,
                                                                 fixture_config(*service)));
        ASSERT_TRUE(connected) << connected.error().dump();
        ASSERT_TRUE(query("CREATE TEMP TABLE t(id int primary key, v text); "
                          "INSERT INTO t SELECT g, md5(g::text) FROM generate_series(1, 1000) g"));
    }
    void TearDown() override { workspace::remove_project_window(app.state().project_windows, context.window_label); }

    command::CommandOutcome query(std::string sql) {
        return run_on(app.runtime(), execute_query(context, app.state().project_windows, std::nullopt, std::move(sql)));
    }

    app::Application app{app::AppConfig{}};
    command::CommandContext context = app.context("project-1");
};

TEST_F(ScanOnce, EachQueryRequestScansItsTextOnce) {
    struct Case {
        const char* sql;
        const char* path;  // what the reply shows of the path taken
    };
    const Case cases[] = {
        {"SELECT * FROM t ORDER BY v DESC;", "page"},   // the paging form: plan, inspection, binding, sort order
        {"BEGIN", "statement"},
        {"SELECT * FROM t WHERE id < 10", "edit"},      // inside a transaction: inspection and export recipe
        {"SELECT 1; SELECT 2; COMMIT", "statement"},    // several results, transaction end
        {"SELECT count(*) FROM t -- ;", "exportToken"}, // export recipe with its terminator search
    };
    for (const auto& c : cases) {
        const auto before = sql_text::texts_scanned();
        auto reply = query(c.sql);
        ASSERT_TRUE(reply) << c.sql << ": " << reply.error().dump();
        EXPECT_EQ(sql_text::texts_scanned() - before, 1u) << c.sql;
        const auto& first = (*reply)["statements"][0];
        if (std::string_view(c.path) != "statement") {
            EXPECT_TRUE(first.contains(c.path)) << c.sql << ": " << first.dump();
        }
    }
}

}  // namespace
}  // namespace sorvel::ipc
