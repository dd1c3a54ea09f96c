// The catalog loader and its request record against a real cluster.

#include <algorithm>

#include "catalog/catalog_queries.hpp"
#include "catalog/catalog_request.hpp"
#include "catalog/read_transaction.hpp"
#include "catalog/scratch_database.hpp"
#include "postgres/text_values.hpp"

namespace sorvel::catalog {
namespace {

using testing::run_on;

// Compared in full with the error text, so a change to the loader's wording or to either number
// has to be made here too.
constexpr const char* limits_message = "Request at most 32 catalog tables and 16 schemas with valid names.";

// Builds quoted enum labels joined by commas for CREATE TYPE: labels(3) gives 'v0','v1','v2'. The
// number keeps each label distinct, which an enum type requires, and the comma goes before each
// label but the first, so nothing trails at the end.
std::string labels(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? ",'v" : "'v") + std::to_string(i) + "'";
    return list;
}

// Returns the script that fills the scratch database. Several objects sit on or just past a limit
// that the tests check: enums of 64 and 65 labels, comments of 1024 and 1025 characters, and a
// table with 17 unique constraints. Changing one of these sizes changes what the full load test
// proves.
std::string fixture_sql() {
    std::string unique_columns;
    std::string unique_constraints;
    // One constraint more than the 16 that a full load keeps. The padded names k01 to k17 sort as
    // text in the same order as their numbers; without the zero, k10 would come before k2.
    for (int i = 1; i <= 17; ++i) {
        unique_columns += ", c" + std::to_string(i) + " int";
        unique_constraints += "ALTER TABLE app.keys ADD CONSTRAINT k" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                              " UNIQUE (c" + std::to_string(i) + ");\n";
    }
    // Statement order matters: types come before the columns that use them, customers before the
    // foreign key in orders, and orders before its view. PostgreSQL treats an empty comment as
    // removing the comment, so email ends up with none. A dropped column leaves a marked row in
    // pg_attribute, so app.dropped checks that such rows are left out, while app.empty_table never
    // had a column.
    return "CREATE SCHEMA app;\n"
           "CREATE TYPE app.mood AS ENUM ('sad', 'ok', 'happy');\n"
           "CREATE TYPE app.many AS ENUM (" + labels(65) + ");\n"
           "CREATE TYPE app.exact AS ENUM (" + labels(64) + ");\n"
           "CREATE DOMAIN app.many_domain AS app.many;\n"
           "CREATE TYPE app.pair AS (a int, b text);\n"
           "CREATE TABLE app.customers (id bigint PRIMARY KEY, email text NOT NULL UNIQUE, name text);\n"
           "COMMENT ON TABLE app.customers IS '" + std::string(1024, 'c') + "';\n"
           "COMMENT ON COLUMN app.customers.name IS '" + std::string(1025, 'n') + "';\n"
           "COMMENT ON COLUMN app.customers.email IS '';\n"
           "CREATE TABLE app.orders (id bigint PRIMARY KEY, customer_id bigint REFERENCES app.customers (id), mood app.mood,\n"
           "  moods app.many[], dm app.many_domain, exact app.exact);\n"
           "CREATE TABLE app.empty_table ();\n"
           "CREATE TABLE app.dropped (a int); ALTER TABLE app.dropped DROP COLUMN a;\n"
           "CREATE TABLE app.keys (id int" + unique_columns + ");\n" + unique_constraints +
           "CREATE VIEW app.order_view AS SELECT id, mood FROM app.orders;\n"
           "CREATE PROCEDURE app.tidy() LANGUAGE sql AS $$ SELECT 1 $$;\n"
           "CREATE FUNCTION app.total(o bigint) RETURNS numeric LANGUAGE sql AS $$ SELECT 1::numeric $$;\n";
}

// Builds the database once and shares it between all tests of the suite. A test that adds objects
// leaves them for whichever tests run after it, so checks go by object name where they can. The
// foreign key count is an exception: another key in app would break it.
class CatalogQueriesTest : public ::testing::Test {
protected:
    // The assertion returns early when no service is found, leaving both pointers null. The
    // runtime has to exist before the scratch database, which keeps a reference to it.
    static void SetUpTestSuite() {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        runtime = new command::Runtime();
        scratch = new testing::ScratchDatabase(*runtime, *found, "sorvel_catalog");
        scratch->run(fixture_sql());
    }
    // The scratch database goes first because its destructor still runs DROP DATABASE through the
    // runtime. Deleting null pointers after an early return from setup does nothing.
    static void TearDownTestSuite() {
        delete scratch;
        delete runtime;
    }

    // Opens two separate connections, so a transaction that fails on sql leaves control usable.
    database::DatabaseSession session() const {
        database::DatabaseSession opened;
        opened.sql = scratch->connect();
        opened.control = scratch->connect();
        return opened;
    }
    // Each call loads through a new session. A failed load is recorded as a test failure and gives
    // an empty SchemaInfo, so the caller goes on with lookups that find nothing instead of reading
    // a missing value.
    model::SchemaInfo load(CatalogLoadRequest request) const {
        auto loaded = run_on(*runtime, load_catalog(session(), std::move(request)));
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
        return loaded ? *loaded : model::SchemaInfo{};
    }
    // Looks only in schema app and gives null when the name is absent. The pointer leads into
    // info.tables, so info must outlive it and its table list must not change meanwhile.
    static const model::TableInfo* table(const model::SchemaInfo& info, std::string_view name) {
        auto found = std::ranges::find_if(info.tables, [&](const auto& t) { return t.schema == "app" && t.name == name; });
        return found == info.tables.end() ? nullptr : &*found;
    }
    // Takes a null relation and answers null, so the result of table() can be passed straight in.
    // The pointer leads into the relation's own column list.
    static const model::ColumnInfo* column(const model::TableInfo* relation, std::string_view name) {
        if (!relation) return nullptr;
        auto found = std::ranges::find_if(relation->columns, [&](const auto& c) { return c.name == name; });
        return found == relation->columns.end() ? nullptr : &*found;
    }

    // Static because GoogleTest creates a new fixture object for each test, while the runtime and
    // the database have to last for the whole suite.
    static inline command::Runtime* runtime = nullptr;
    static inline testing::ScratchDatabase* scratch = nullptr;
};

TEST(CatalogRequestTest, ReadsTheThreeModesAndRefusesOtherShapes) {
    using model::Json;
    auto summary = CatalogLoadRequest::from_arg(Json::parse(R"({"mode":"summary"})"));
    ASSERT_TRUE(summary);
    EXPECT_TRUE(std::holds_alternative<SummaryLoad>(*summary));
    // An empty schemas list is accepted, but the key itself has to be there, as the refused shapes
    // below show.
    auto details = CatalogLoadRequest::from_arg(Json::parse(R"({"mode":"details","tables":[{"schema":"s","name":"t"}],"schemas":[]})"));
    ASSERT_TRUE(details);
    EXPECT_EQ(std::get<DetailsLoad>(*details).tables, (std::vector<CatalogRelation>{{"s", "t"}}));
    // In order: no mode, an unknown mode, details without schemas, details without tables, and a
    // relation without a name.
    for (const char* text : {R"({})", R"({"mode":"everything"})", R"({"mode":"details","tables":[]})",
                             R"({"mode":"details","schemas":[]})", R"({"mode":"details","tables":[{"schema":"s"}],"schemas":[]})"}) {
        EXPECT_FALSE(CatalogLoadRequest::from_arg(Json::parse(text))) << text;
    }
}

TEST(CatalogRequestTest, LimitsRelationsSchemasAndNames) {
    // Repeats one relation and one schema name to reach the wanted counts, so the limits apply to
    // list entries and not to distinct names. The same name serves as table and schema, which lets
    // one argument test the name rule for both.
    auto request = [](std::size_t tables, std::size_t schemas, std::string name = "x") {
        DetailsLoad details;
        details.tables.assign(tables, CatalogRelation{"s", name});
        details.schemas.assign(schemas, name);
        return validate_catalog_request(CatalogLoadRequest(details));
    };
    // Both counts are inclusive and can be reached in the same request; a name of 512 characters
    // is still accepted.
    EXPECT_TRUE(request(32, 16));
    EXPECT_TRUE(request(1, 1, std::string(512, 'a')));
    // Each request breaks one limit by the smallest step or holds a bad name: empty, or with a NUL
    // inside. The explicit length 3 keeps that NUL in the string; built from the literal alone it
    // would end after "a" and be a valid name.
    for (auto outcome : {request(33, 0), request(0, 17), request(1, 1, std::string(513, 'a')), request(1, 0, ""),
                         request(0, 1, std::string("a\0b", 3))}) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, limits_message);
        EXPECT_FALSE(outcome.error().code);
    }
    // A full load carries no lists, so there is nothing to limit.
    EXPECT_TRUE(validate_catalog_request(CatalogLoadRequest(FullLoad{})));
}

TEST_F(CatalogQueriesTest, SummaryListsSchemasRelationsAndAnEmptyCatalogState) {
    auto info = load(SummaryLoad{});
    EXPECT_EQ(info.search_path, (std::vector<std::string>{"public"}));
    EXPECT_EQ(info.schemas, (std::vector<std::string>{"app", "public"}));
    ASSERT_TRUE(table(info, "orders"));
    // A summary names the relations and their kind but leaves columns empty, even for a table that
    // has them.
    EXPECT_TRUE(table(info, "orders")->columns.empty());
    EXPECT_EQ(table(info, "order_view")->kind, "view");
    EXPECT_TRUE(info.routines.empty() && info.types.empty() && info.foreign_keys.empty());
    const std::string json = schema_info_to_json(info);
    // Compared as text, so the order of the JSON keys and the absence of spaces are part of what
    // is checked. The catalog state is written even though nothing has been loaded in detail yet.
    EXPECT_TRUE(json.starts_with(R"({"catalog":{"complete":false,"loadedTables":[],"loadedSchemas":[],"stale":false},"schemas":["app","public"],"searchPath":["public"],"tables":[)"))
        << json.substr(0, 200);
    EXPECT_NE(json.find(R"("routines":[],"foreignKeys":[],"types":[]})"), std::string::npos);
}

TEST_F(CatalogQueriesTest, FullLoadHasColumnsKeysCommentsAndCaps) {
    auto info = load(FullLoad{});
    // A full load has no partial state to report, so the member is unset and its key is left out
    // of the JSON rather than written as null.
    EXPECT_FALSE(info.catalog);
    EXPECT_EQ(schema_info_to_json(info).find("\"catalog\""), std::string::npos);
    // Compares schema first and name second, so relations of one schema stay together.
    EXPECT_TRUE(std::ranges::is_sorted(info.tables, {}, [](const auto& t) { return std::pair(t.schema, t.name); }));

    const auto* customers = table(info, "customers");
    ASSERT_TRUE(customers);
    // A comment of exactly 1024 characters stays whole. The one of 1025 loses its last character
    // and gains an ellipsis, which marks the cut.
    EXPECT_EQ(customers->comment, std::string(1024, 'c'));
    EXPECT_EQ(column(customers, "name")->comment, std::string(1024, 'n') + "…");
    EXPECT_FALSE(column(customers, "email")->comment);
    EXPECT_TRUE(column(customers, "id")->primary_key);
    EXPECT_FALSE(column(customers, "email")->nullable);
    // The primary key on id is not repeated here; only the UNIQUE constraint on email is listed.
    EXPECT_EQ(customers->unique_keys, (std::vector<std::vector<std::string>>{{"email"}}));

    const auto* orders = table(info, "orders");
    EXPECT_EQ(column(orders, "mood")->enum_values, (std::vector<std::string>{"sad", "ok", "happy"}));
    // Neither column has the enum as its direct type: moods is an array of it and dm a domain over
    // it. Both must still resolve to the 65 labels of app.many, of which 64 are kept and the flag
    // is set.
    for (const char* name : {"moods", "dm"}) {
        EXPECT_EQ(column(orders, name)->enum_values.size(), 64u) << name;
        EXPECT_TRUE(column(orders, name)->enum_values_truncated) << name;
    }
    // An enum with exactly 64 labels fills the list without being cut, so the flag must depend on
    // a further label existing and not on the list being full.
    EXPECT_EQ(column(orders, "exact")->enum_values.size(), 64u);
    EXPECT_FALSE(column(orders, "exact")->enum_values_truncated);
    EXPECT_EQ(column(orders, "moods")->data_type, "app.many[]");

    // Relations without a live column must still be listed, with an empty column list; dropping
    // them from the result would make table() return null here.
    EXPECT_TRUE(table(info, "empty_table")->columns.empty());
    EXPECT_TRUE(table(info, "dropped")->columns.empty());
    const auto* keys = table(info, "keys");
    // The 17 constraints of the fixture are cut to 16 and flagged, with the key on c1 kept at the
    // front.
    EXPECT_EQ(keys->unique_keys.size(), 16u);
    EXPECT_TRUE(keys->unique_keys_truncated);
    EXPECT_EQ(keys->unique_keys.front(), std::vector<std::string>{"c1"});

    auto routine = [&](std::string_view name) {
        return std::ranges::find_if(info.routines, [&](const auto& r) { return r.schema == "app" && r.name == name; });
    };
    ASSERT_NE(routine("tidy"), info.routines.end());
    // A procedure has no return type of its own, so it is reported as void and told apart from a
    // function by its kind.
    EXPECT_EQ(routine("tidy")->return_type, "void");
    EXPECT_EQ(routine("tidy")->kind, "procedure");
    EXPECT_EQ(routine("total")->arguments, "o bigint");
    // A full load also includes the built-in functions of pg_catalog, but not its procedures.
    EXPECT_TRUE(std::ranges::any_of(info.routines, [](const auto& r) { return r.schema == "pg_catalog" && r.name == "count"; }));
    EXPECT_FALSE(std::ranges::any_of(info.routines, [](const auto& r) { return r.schema == "pg_catalog" && r.kind == "procedure"; }));

    ASSERT_EQ(info.foreign_keys.size(), 1u);
    EXPECT_EQ(info.foreign_keys[0].columns, std::vector<std::string>{"customer_id"});
    EXPECT_EQ(info.foreign_keys[0].referenced_table, "customers");

    auto type = [&](std::string_view name) {
        return std::ranges::find_if(info.types, [&](const auto& t) { return t.schema == "app" && t.name == name; });
    };
    EXPECT_EQ(type("mood")->values, (std::vector<std::string>{"sad", "ok", "happy"}));
    // The 64-label cap applies to the labels attached to a column; the type's own entry keeps all
    // 65.
    EXPECT_EQ(type("many")->values.size(), 65u);
    EXPECT_EQ(type("pair")->kind, "composite");
    EXPECT_EQ(type("many_domain")->kind, "domain");
    // PostgreSQL creates a row type for each table and an array type, here _mood, for the enum.
    // Neither was declared by the user, so both must be left out.
    EXPECT_EQ(type("orders"), info.types.end());
    EXPECT_EQ(type("_mood"), info.types.end());
}

TEST_F(CatalogQueriesTest, DetailsLoadListsWhatWasAskedInRequestOrder) {
    DetailsLoad details;
    // One relation is asked for twice and one does not exist. The result has two equal entries for
    // orders and none for nope, with no error.
    details.tables = {{"app", "orders"}, {"app", "nope"}, {"app", "orders"}};
    details.schemas = {"app"};
    auto info = load(details);
    ASSERT_EQ(info.tables.size(), 2u);
    EXPECT_EQ(info.tables[0], info.tables[1]);
    ASSERT_TRUE(info.catalog);
    // Records what was asked and not what was found: the missing relation and the repeat both
    // stay, in request order. Each key is the JSON text of a schema and name pair, which keeps the
    // two parts apart even if a name contains a dot.
    EXPECT_EQ(info.catalog->loaded_tables, (std::vector<std::string>{R"(["app","orders"])", R"(["app","nope"])", R"(["app","orders"])"}));
    EXPECT_EQ(info.catalog->loaded_schemas, std::vector<std::string>{"app"});
    EXPECT_FALSE(info.catalog->complete);
    EXPECT_TRUE(info.schemas.empty() && info.search_path.empty());
    EXPECT_TRUE(std::ranges::all_of(info.routines, [](const auto& r) { return r.schema == "app"; }));
    EXPECT_EQ(info.foreign_keys.size(), 1u);
    EXPECT_FALSE(info.types.empty());

    // customers is only the referenced side of the foreign key, and no schema is requested, so the
    // key held by orders must not appear.
    DetailsLoad other;
    other.tables = {{"app", "customers"}};
    EXPECT_TRUE(load(other).foreign_keys.empty());
}

TEST_F(CatalogQueriesTest, SearchPathComesFromTheControlSessionWhenTheUserTransactionFailed) {
    auto opened = session();
    // The division error is intended, so the result is ignored. Because BEGIN opened an explicit
    // transaction, it stays failed, and PostgreSQL refuses ordinary queries on that connection
    // until a rollback.
    run_on(*runtime, postgres::simple_query(opened.sql, "BEGIN; SELECT 1/0"));
    // Confirms the starting condition; without it the test could pass by reading the path from a
    // healthy user session.
    EXPECT_EQ(postgres::transaction_state(*opened.sql), postgres::TransactionState::failed);
    auto path = run_on(*runtime, read_search_path(opened));
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, std::vector<std::string>{"public"});
}

// The columns statement as first written, with obj_description, col_description and the enum-label query per column.
constexpr const char* function_call_form =
    "SELECT n.nspname::text, c.relname::text, c.relkind::text,\n"
    "        a.attname::text, pg_catalog.format_type(a.atttypid, a.atttypmod),\n"
    "        NOT a.attnotnull,\n"
    "        EXISTS (SELECT 1 FROM pg_catalog.pg_constraint pk WHERE pk.conrelid = a.attrelid AND pk.contype = 'p' AND a.attnum = ANY(pk.conkey)),\n"
    "        NULLIF(pg_catalog.left(pg_catalog.obj_description(c.oid, 'pg_class'), 1024), '') ||\n"
    "            CASE WHEN pg_catalog.length(pg_catalog.obj_description(c.oid, 'pg_class')) > 1024 THEN '…' ELSE '' END,\n"
    "        NULLIF(pg_catalog.left(pg_catalog.col_description(c.oid, a.attnum), 1024), '') ||\n"
    "            CASE WHEN pg_catalog.length(pg_catalog.col_description(c.oid, a.attnum)) > 1024 THEN '…' ELSE '' END,\n"
    "        ARRAY(\n"
    "            WITH RECURSIVE column_type(oid, depth) AS (\n"
    "                SELECT a.atttypid, 0\n"
    "                UNION ALL\n"
    "                SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.typelem END, ct.depth + 1\n"
    "                FROM column_type ct JOIN pg_catalog.pg_type t ON t.oid = ct.oid\n"
    "                WHERE ct.depth < 8 AND (t.typtype = 'd' OR (t.typcategory = 'A' AND t.typelem <> 0))\n"
    "            )\n"
    "            SELECT e.enumlabel::text FROM pg_catalog.pg_enum e\n"
    "            JOIN column_type ct ON ct.oid = e.enumtypid\n"
    "            ORDER BY e.enumsortorder LIMIT 65\n"
    "        ), c.oid\n"
    "        FROM pg_catalog.pg_class c\n"
    "        JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "        LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped\n"
    "        WHERE c.relkind IN ('r', 'v', 'm', 'f', 'p')\n"
    "        AND n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "        AND n.nspname NOT LIKE 'pg_toast%' AND n.nspname NOT LIKE 'pg_temp_%'\n"
    "        AND pg_catalog.has_schema_privilege(n.oid, 'USAGE')";

// Runs the loader's columns statement and the slower reference form on the same connection and
// requires identical rows, so the statement can be tuned without changing its answers.
TEST_F(CatalogQueriesTest, ColumnsStatementAnswersWhatTheFunctionCallFormAnswers) {
    // Adds cases that the fixture lacks: a comment on an enum column, arrays of a plain type, and
    // an array of a domain over an enum. The last takes two steps to reach its labels, from
    // app.many_domain[] to app.many_domain to app.many.
    scratch->run("COMMENT ON COLUMN app.orders.mood IS 'how it went'; CREATE TABLE app.arrays (a int[], d app.many_domain[], t text);");
    auto connection = scratch->connect();
    // Row order is unspecified without this, and the comparison below depends on it. The text is
    // appended to both statements, so both must keep the aliases n, c and a and end where an ORDER
    // BY may follow.
    const std::string order = " ORDER BY n.nspname, c.relname, a.attnum";
    auto fast = run_on(*runtime, postgres::simple_query(connection, std::string(detail::relation_columns_query()) + order));
    auto reference = run_on(*runtime, postgres::simple_query(connection, function_call_form + order));
    ASSERT_TRUE(fast && reference);
    // Two empty results would also be equal, so this makes sure that there is something to
    // compare.
    ASSERT_GT(reference->front().rows.size(), 20u);
    EXPECT_EQ(fast->front().rows, reference->front().rows);
}

TEST_F(CatalogQueriesTest, OneRelationByExactName) {
    auto opened = session();
    auto found = run_on(*runtime, load_table_details(opened, CatalogRelation{"app", "customers"}));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().columns.size(), 3u);
    // Names match case and all, so Customers does not find customers. pg_class does exist, but
    // system schemas are excluded. In both cases the answer is an empty list and not an error.
    for (auto relation : {CatalogRelation{"app", "Customers"}, CatalogRelation{"pg_catalog", "pg_class"}}) {
        auto none = run_on(*runtime, load_table_details(opened, relation));
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << relation.name;
    }
}

}  // namespace
}  // namespace sorvel::catalog
