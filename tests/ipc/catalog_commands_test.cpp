// The catalog, definition and usages commands as the interface calls them:
// JSON arguments through the command table, against the PostgreSQL fixture.
#include <gtest/gtest.h>

#include <random>

#include "app/config.hpp"
#include "database/database_test_support.hpp"
#include "support/call_capture.hpp"

namespace sorvel {
namespace {

// Calls the database structure commands with JSON arguments and checks the shape of what they
// answer or refuse. For each test the fixture creates a schema of its own through an admin
// connection, with one table and one view over it, and drops it afterwards. The introspection,
// definition and usages calls carry a whole connection config built from the service's settings,
// so they need no open project. get_schema takes no config: it reads through the window's console,
// so a project window must be registered and connect_database called before it can answer.
nlohmann::json config_for(const testing::PostgresService& pg) {
    return {{"name", "fixture"}, {"host", pg.host},       {"port", std::stoi(pg.port)}, {"database", pg.database},
            {"user", pg.user},   {"password", pg.password}, {"tls", "disable"},          {"readOnly", false},
            {"searchPath", nullptr}, {"sslRootCert", nullptr}, {"ssh", nullptr}};
}

// Lists the member names in the reply's own order, so comparing the result checks the order as
// well as the set. The expected lists are not alphabetical (schemas, searchPath, tables,
// routines), so a reply that sorted its members would fail.
std::vector<std::string> keys(const command::ReplyJson& value) {
    std::vector<std::string> out;
    for (const auto& [key, member] : value.items()) out.push_back(key);
    return out;
}

class CatalogCommandWiring : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        pg = *found;
        // The number is below 1,000,000, which makes it unlikely that two runs on one server meet.
        // CREATE SCHEMA has no IF NOT EXISTS, so a clash fails in run instead of sharing another
        // run's tables.
        schema = "wiring_" + std::to_string(std::random_device{}() % 1'000'000);
        admin = testing::connect_or_fail(application.runtime(), testing::fixture_config(pg));
        ASSERT_TRUE(admin);
        // Later checks count on these objects: items has exactly two columns, and item_view is the
        // one object that uses it.
        run("CREATE SCHEMA " + schema + "; CREATE TABLE " + schema + ".items (id int PRIMARY KEY, label text);"
            "CREATE VIEW " + schema + ".item_view AS SELECT id FROM " + schema + ".items;");
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, so admin may
        // still be empty here.
        if (admin) run("DROP SCHEMA " + schema + " CASCADE");
    }
    void run(const std::string& sql) {
        auto done = testing::run_on(application.runtime(), postgres::simple_query(admin, sql));
        // A failed ASSERT returns from run alone, not from its caller. Called from SetUp, the
        // recorded failure still keeps the test body from running.
        ASSERT_TRUE(done) << done.error().message;
    }
    command::CommandOutcome call(const std::string& name, nlohmann::json payload) {
        return testing::call_command(application, name, std::move(payload));
    }

    // Declared first and so destroyed last: admin was connected on this application's runtime and
    // its handle goes before the runtime does.
    app::Application application{app::generate_app_context()};
    testing::PostgresService pg;
    std::string schema;
    postgres::SharedConnection admin;
};

TEST_F(CatalogCommandWiring, IntrospectionAnswersTheCatalogRecords) {
    auto full = call("introspect_source", {{"config", config_for(pg)}, {"request", nullptr}});
    ASSERT_TRUE(full) << full.error().dump();
    EXPECT_EQ(keys(*full), (std::vector<std::string>{"schemas", "searchPath", "tables", "routines", "foreignKeys", "types"}));
    auto summary = call("introspect_source", {{"config", config_for(pg)}, {"request", {{"mode", "summary"}}}});
    ASSERT_TRUE(summary);
    EXPECT_EQ(keys(*summary).front(), "catalog");
    // An unknown mode fails while the arguments are read, so the error is a plain string naming
    // the argument and the command, not an object with a code or message.
    auto refused = call("introspect_source", {{"config", config_for(pg)}, {"request", {{"mode", "everything"}}}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().get<std::string>().starts_with("invalid args `request` for command `introspect_source`: "));

    auto table = call("introspect_table", {{"config", config_for(pg)}, {"schema", schema}, {"table", "items"}});
    ASSERT_TRUE(table) << table.error().dump();
    EXPECT_EQ((*table)["columns"].size(), 2u);
    // A table that does not exist is a successful call with a null reply, not an error.
    auto gone = call("introspect_table", {{"config", config_for(pg)}, {"schema", schema}, {"table", "gone"}});
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->is_null());
}

TEST_F(CatalogCommandWiring, DefinitionsAndUsagesTakeAnExactTarget) {
    nlohmann::json target = {{"kind", "table"}, {"schema", schema}, {"name", "items"}, {"routineKind", nullptr}};
    auto definition = call("get_object_definition", {{"config", config_for(pg)}, {"target", target}});
    ASSERT_TRUE(definition) << definition.error().dump();
    EXPECT_EQ(keys(*definition), (std::vector<std::string>{"target", "title", "sql", "origin", "range", "declarations", "warnings"}));
    // The target went in with a null routineKind, yet the reply's target has only the three
    // members that apply to a table.
    EXPECT_EQ(keys((*definition)["target"]), (std::vector<std::string>{"kind", "schema", "name"}));
    auto usages = call("get_object_usages", {{"config", config_for(pg)}, {"target", target}});
    ASSERT_TRUE(usages) << usages.error().dump();
    ASSERT_EQ((*usages)["entries"].size(), 1u);
    EXPECT_EQ((*usages)["entries"][0]["label"], schema + ".item_view");

    // The two bad kinds fail at different stages. "column" gets through argument reading and is
    // refused by the command with an object holding a code; "index" below is refused as a
    // malformed argument, with a string.
    auto invalid = call("get_object_definition", {{"config", config_for(pg)}, {"target", {{"kind", "column"}, {"schema", schema}, {"name", "id"}}}});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error()["code"], "INVALID_OBJECT");
    auto malformed = call("get_object_usages", {{"config", config_for(pg)}, {"target", {{"kind", "index"}, {"schema", schema}, {"name", "x"}}}});
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().get<std::string>().starts_with("invalid args `target` for command `get_object_usages`: "));
}

TEST_F(CatalogCommandWiring, GetSchemaLoadsThroughTheWindowsConsole) {
    // The three get_schema calls must stay in this order, each one step further: no project, then
    // a project without a connection, then a connected console.
    auto without_project = call("get_schema", {{"request", nullptr}});
    ASSERT_FALSE(without_project);
    EXPECT_EQ(without_project.error()["message"], "Open a project before connecting.");
    testing::register_project_window(application, "main", "project-a");
    auto unconnected = call("get_schema", {{"request", {{"mode", "summary"}}}});
    ASSERT_FALSE(unconnected);
    EXPECT_EQ(unconnected.error()["message"], "Connect to a PostgreSQL database first.");
    auto connected = call("connect_database", {{"config", config_for(pg)}});
    ASSERT_TRUE(connected) << connected.error().dump();
    auto loaded = call("get_schema", {{"request", {{"mode", "summary"}}}});
    ASSERT_TRUE(loaded) << loaded.error().dump();
    // The fixture's schema is looked up by name because the database holds other schemas, such as
    // public, whose number and order the test does not control.
    EXPECT_TRUE(std::ranges::any_of((*loaded)["schemas"], [&](const auto& name) { return name == schema; }));
    ASSERT_TRUE(call("disconnect_database", nlohmann::json::object()));
}

}  // namespace
}  // namespace sorvel
