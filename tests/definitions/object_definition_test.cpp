// Object identities and rebuilt definitions against a real cluster, with the
// rebuilt DDL run on an empty database and compared through pg_dump.

#include <sys/wait.h>

#include <algorithm>

#include "catalog/scratch_database.hpp"
#include "postgres/typed_query.hpp"
#include "definitions/object_definition.hpp"
#include "platform/child_process.hpp"

namespace sorvel::definitions {
namespace {

using testing::run_on;

// Loads this fixture into a scratch database once, then asks get_object_definition for objects in
// it and checks the text, name ranges, origins, warnings and refusals. The broadest test runs the
// rebuilt statements of the shop schema in a second, empty database and requires the pg_dump texts
// of both to be equal. The tests share the server, the runtime and the source database through
// static members. Expected texts and counts further down follow this SQL closely, and an object
// added to shop must also be added to replay_order, or the two dumps will differ.
constexpr const char* fixture_sql = R"SQL(
CREATE SCHEMA shop;
CREATE TYPE shop.mood AS ENUM ('sad', 'it''s', 'back\slash');
CREATE DOMAIN shop.positive AS integer DEFAULT 1 NOT NULL CONSTRAINT positive_check CHECK (VALUE > 0);
CREATE TYPE shop.span AS RANGE (SUBTYPE = numeric);
CREATE TYPE shop.pair AS (a integer, "B b" text);
CREATE FUNCTION shop.next_code() RETURNS text LANGUAGE sql AS $$ SELECT 'X' $$;
COMMENT ON FUNCTION shop.next_code() IS 'codes';
CREATE TABLE shop.customers (
  id bigint GENERATED ALWAYS AS IDENTITY (START WITH 10 INCREMENT BY 5) PRIMARY KEY,
  email text NOT NULL UNIQUE,
  code text DEFAULT shop.next_code(),
  age shop.positive,
  mood shop.mood DEFAULT 'sad',
  label text COLLATE "C",
  CONSTRAINT email_check CHECK (email LIKE '%@%'));
COMMENT ON TABLE shop.customers IS 'People who buy';
COMMENT ON COLUMN shop.customers.email IS 'Contact: it''s \ here';
CREATE INDEX customers_code_idx ON shop.customers (code);
COMMENT ON INDEX shop.customers_code_idx IS 'lookup';
CREATE TABLE shop.orders (id bigint PRIMARY KEY, customer_id bigint NOT NULL REFERENCES shop.customers (id) ON DELETE CASCADE,
  total numeric(10,2) DEFAULT 0, placed date);
CREATE TABLE shop.events (id bigint, happened date NOT NULL, kind text) PARTITION BY RANGE (happened);
CREATE TABLE shop.events_2024 PARTITION OF shop.events FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
CREATE TABLE shop.base_item (id integer, label text);
CREATE TABLE shop.special_item (extra integer) INHERITS (shop.base_item);
CREATE VIEW shop.order_totals AS SELECT customer_id, sum(total) AS total FROM shop.orders GROUP BY customer_id;
COMMENT ON VIEW shop.order_totals IS 'sums';
CREATE MATERIALIZED VIEW shop.order_counts AS SELECT customer_id, count(*) AS n FROM shop.orders GROUP BY customer_id;
CREATE SCHEMA more;
CREATE AGGREGATE more.total_of(numeric) (SFUNC = numeric_add, STYPE = numeric);
CREATE FUNCTION more.ranked() RETURNS bigint LANGUAGE internal WINDOW AS 'window_rank';
CREATE TYPE public.thing AS ENUM ('a');
CREATE FUNCTION public."Shop Fn"(x public.thing) RETURNS int LANGUAGE sql AS $$ SELECT 1 $$;
)SQL";

// The objects of the fixture in an order that can be replayed.
std::vector<ObjectDefinitionTarget> replay_order() {
    auto of = [](ObjectDefinitionKind kind, std::string name) { return new_object_target(kind, "shop", std::move(name)); };
    auto routine = of(ObjectDefinitionKind::routine, "next_code");
    // next_code takes no parameters; leaving the arguments unset would make the target invalid.
    routine.arguments = "";
    // Each object follows what it depends on: the types and next_code come before customers,
    // customers before orders, events before its partition, base_item before its child, and orders
    // before both views. Views and materialized views are requested as tables.
    return {of(ObjectDefinitionKind::type, "mood"),         of(ObjectDefinitionKind::type, "positive"),
            of(ObjectDefinitionKind::type, "span"),         of(ObjectDefinitionKind::type, "pair"),
            routine,                                        of(ObjectDefinitionKind::table, "customers"),
            of(ObjectDefinitionKind::table, "orders"),      of(ObjectDefinitionKind::table, "events"),
            of(ObjectDefinitionKind::table, "events_2024"), of(ObjectDefinitionKind::table, "base_item"),
            of(ObjectDefinitionKind::table, "special_item"), of(ObjectDefinitionKind::table, "order_totals"),
            of(ObjectDefinitionKind::table, "order_counts")};
}

// The source database lives for the whole suite, so a change that one test makes to the shop
// schema would show up in the dump that another test compares.
class ObjectDefinitionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto found = testing::postgres_service();
        // A failed assertion leaves this function early with both pointers null, which the deletes
        // in the teardown accept.
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        service = *found;
        runtime = new command::Runtime();
        source = new testing::ScratchDatabase(*runtime, service, "sorvel_definitions");
        source->run(fixture_sql);
    }
    static void TearDownTestSuite() {
        // The database was built on the runtime, so it has to go first.
        delete source;
        delete runtime;
    }

    // Failures come back as values, so the refusal tests can look at the error code, message and
    // detail.
    std::expected<ObjectDefinition, AppError> definition(ObjectDefinitionTarget target) const {
        return run_on(*runtime, get_object_definition(source->config(), std::move(target)));
    }
    // A definition that fails to load is recorded as a test failure and gives empty text, so the
    // replay test still tries the remaining objects.
    std::string sql_of(ObjectDefinitionTarget target) const {
        auto loaded = definition(std::move(target));
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
        return loaded ? loaded->sql : std::string();
    }

    // pg_dump --schema-only of one schema, without the lines that name the database or the dump itself.
    static std::string dump_schema(const std::string& database, const std::string& schema) {
        auto environment = testing::service_environment("postgres");
        // pg_dump refuses to dump a server of a newer major version than its own, so the program
        // comes from the service's environment and not from the search path.
        const std::string program = environment->at("SORVEL_TEST_PG_BIN") + "/pg_dump";
        // The password goes in through the environment, so pg_dump does not stop to ask for it,
        // and a connection attempt ends after 10 seconds.
        auto child = platform::spawn_child(
            program, {program, "--schema-only", "--no-owner", "--schema=" + schema, "-h", service.host, "-p", service.port, "-U", service.user, database},
            {"PGPASSWORD=" + service.password, "PGCONNECT_TIMEOUT=10"});
        if (!child) return "spawn failed";
        child->input.reset();
        // The output, at most 16 MiB, is read before the wait. Waiting first could hang, because
        // pg_dump blocks once the pipe is full and nobody reads it.
        auto text = platform::read_capped(child->output.get(), 16 << 20);
        int status = 0;
        waitpid(child->pid, &status, 0);
        // The raw status is 0 only for a normal exit with code 0, so death by a signal counts as a
        // failure too.
        if (!text || status != 0) return "pg_dump failed";
        std::string kept;
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find('\n', start);
            // A last line without a line break ends at the end of the text; start then moves past
            // it and the loop stops.
            if (end == std::string::npos) end = text->size();
            const std::string line = text->substr(start, end - start);
            // The restrict lines carry a key that changes with each run, so keeping them would
            // make equal schemas look different.
            if (!line.starts_with("-- Dumped") && !line.starts_with("\\restrict") && !line.starts_with("\\unrestrict")) kept += line + "\n";
            start = end + 1;
        }
        return kept;
    }

    static inline testing::PostgresService service;
    static inline command::Runtime* runtime = nullptr;
    static inline testing::ScratchDatabase* source = nullptr;
};

TEST_F(ObjectDefinitionTest, RebuiltDdlGivesAnEqualSchema) {
    // The definitions cover objects inside the schema, not the schema itself, so the script has to
    // create it first.
    std::string script = "CREATE SCHEMA shop;\n";
    for (auto target : replay_order()) script += sql_of(std::move(target)) + "\n";
    testing::ScratchDatabase copy(*runtime, service, "sorvel_definitions_copy");
    copy.run(script);
    const std::string original = dump_schema(source->name(), "shop");
    // dump_schema reports trouble as plain text, and two failed dumps would compare equal. Finding
    // a known table shows that a real dump was read.
    EXPECT_NE(original.find("CREATE TABLE shop.customers"), std::string::npos);
    EXPECT_EQ(dump_schema(copy.name(), "shop"), original) << script;
}

TEST_F(ObjectDefinitionTest, TableTextDeclaresItsColumnsAndOrdersItsParts) {
    auto customers = definition(new_object_target(ObjectDefinitionKind::table, "shop", "customers"));
    ASSERT_TRUE(customers) << customers.error().message;
    EXPECT_EQ(customers->origin, "catalog");
    EXPECT_EQ(customers->title, "\"shop\".\"customers\"");
    const std::string& sql = customers->sql;
    // The fixture sets only the start and increment; the rebuilt text spells out the other
    // sequence options as well. The maximum is the largest bigint, 2^63 - 1.
    EXPECT_TRUE(sql.starts_with("CREATE TABLE \"shop\".\"customers\" (\n    \"id\" bigint GENERATED ALWAYS AS IDENTITY (START WITH 10 "
                                "INCREMENT BY 5 MINVALUE 1 MAXVALUE 9223372036854775807 CACHE 1 NO CYCLE) NOT NULL,\n"))
        << sql;
    // The collation is written with its schema, so it does not depend on the search path.
    EXPECT_NE(sql.find("    \"label\" text COLLATE pg_catalog.\"C\",\n"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\"code\" text DEFAULT shop.next_code()"), std::string::npos) << sql;
    // An index has to exist before it can be commented on, so the order matters when the script is
    // replayed.
    EXPECT_LT(sql.find("CREATE INDEX customers_code_idx"), sql.find("COMMENT ON INDEX \"shop\".\"customers_code_idx\" IS E'lookup'"));
    EXPECT_LT(sql.find("COMMENT ON TABLE"), sql.find("COMMENT ON COLUMN \"shop\".\"customers\".\"email\" IS E'Contact: it''s \\\\ here';"));
    // Adding the primary key already creates this index, so a CREATE INDEX of its own would fail
    // on the duplicate name.
    EXPECT_EQ(sql.find("customers_pkey ON"), std::string::npos);  // the constraint carries its index
    // The table's own name and its six columns.
    ASSERT_EQ(customers->declarations.size(), 7u);
    EXPECT_EQ(customers->declarations[0].target, new_object_target(ObjectDefinitionKind::table, "shop", "customers"));
    EXPECT_EQ(customers->range, (DefinitionRange{customers->declarations[0].from, customers->declarations[0].to}));
    EXPECT_EQ(customers->warnings.size(), 1u);

    auto email = definition(new_column_target("shop", "customers", "email"));
    ASSERT_TRUE(email);
    // Asking for a column returns the text of the whole table; only the range and the target
    // differ.
    EXPECT_EQ(email->sql, sql);
    // Ranges count UTF-16 units while substr counts bytes. The two agree here because the text is
    // plain ASCII; a fixture name outside ASCII would need converting.
    EXPECT_EQ(email->sql.substr(email->range->from, email->range->to - email->range->from), "\"email\"");
    EXPECT_EQ(email->target, new_column_target("shop", "customers", "email"));
}

TEST_F(ObjectDefinitionTest, PartitionsChildrenViewsAndTypes) {
    // A partition takes its columns from its parent, so the statement lists none.
    EXPECT_EQ(sql_of(new_object_target(ObjectDefinitionKind::table, "shop", "events_2024")),
              "CREATE TABLE \"shop\".\"events_2024\" PARTITION OF \"shop\".\"events\" FOR VALUES FROM ('2024-01-01') TO "
              "('2025-01-01');\n");
    auto child = definition(new_object_target(ObjectDefinitionKind::table, "shop", "special_item"));
    ASSERT_TRUE(child);
    // Only the child's own column is listed; id and label come in through INHERITS.
    EXPECT_TRUE(child->sql.starts_with("CREATE TABLE \"shop\".\"special_item\" (\n    \"extra\" integer\n) INHERITS (\"shop\".\"base_item\");\n"));
    EXPECT_EQ(child->warnings.size(), 2u);
    auto inherited = definition(new_column_target("shop", "special_item", "label"));
    ASSERT_TRUE(inherited);
    // The inherited column exists, so the request succeeds, but its name is not declared in this
    // text and there is no range to give.
    EXPECT_FALSE(inherited->range);

    auto view = definition(new_object_target(ObjectDefinitionKind::table, "shop", "order_totals"));
    ASSERT_TRUE(view);
    // The view's query is the server's own text, hence this origin, whereas a rebuilt table
    // reports catalog. The quoted column list in front keeps the output names fixed.
    EXPECT_EQ(view->origin, "server");
    EXPECT_TRUE(view->sql.starts_with("CREATE VIEW \"shop\".\"order_totals\" (\n    \"customer_id\",\n    \"total\"\n) AS\n SELECT"));
    EXPECT_NE(view->sql.find("FROM shop.orders"), std::string::npos);
    // WITH NO DATA creates the materialized view without running its query.
    EXPECT_TRUE(sql_of(new_object_target(ObjectDefinitionKind::table, "shop", "order_counts")).ends_with("\nWITH NO DATA;\n"));

    // Labels are written as E literals, so the single backslash of the fixture is doubled in the
    // SQL and takes four characters in this C++ string.
    EXPECT_EQ(sql_of(new_object_target(ObjectDefinitionKind::type, "shop", "mood")),
              "CREATE TYPE \"shop\".\"mood\" AS ENUM (E'sad', E'it''s', E'back\\\\slash');\n");
    EXPECT_EQ(sql_of(new_object_target(ObjectDefinitionKind::type, "shop", "positive")),
              "CREATE DOMAIN \"shop\".\"positive\" AS integer DEFAULT 1 NOT NULL\n    CONSTRAINT \"positive_check\" CHECK (VALUE > 0);\n");
    // The fixture names only the subtype. The operator class and the multirange type were filled
    // in by the server, and the rebuilt text states them.
    EXPECT_EQ(sql_of(new_object_target(ObjectDefinitionKind::type, "shop", "span")),
              "CREATE TYPE \"shop\".\"span\" AS RANGE (\n    SUBTYPE = numeric,\n    SUBTYPE_OPCLASS = \"pg_catalog\".\"numeric_ops\",\n"
              "    MULTIRANGE_TYPE_NAME = \"shop\".\"span_multirange\"\n);\n");
    // An attribute of a composite type is addressed like a column, with the type's name in place
    // of the table.
    auto attribute = definition(new_column_target("shop", "pair", "B b"));
    ASSERT_TRUE(attribute) << attribute.error().message;
    EXPECT_EQ(attribute->sql, "CREATE TYPE \"shop\".\"pair\" AS (\n    \"a\" integer,\n    \"B b\" text\n);\n");
    EXPECT_EQ(attribute->target, new_column_target("shop", "pair", "B b"));
    EXPECT_EQ(attribute->sql.substr(attribute->range->from, attribute->range->to - attribute->range->from), "\"B b\"");
}

TEST_F(ObjectDefinitionTest, RoutinesCarryTheServerTextAndTheirNameSpan) {
    auto routine = [](std::string schema, std::string name, std::string arguments) {
        auto target = new_object_target(ObjectDefinitionKind::routine, std::move(schema), std::move(name));
        target.arguments = std::move(arguments);
        return target;
    };
    auto code = definition(routine("shop", "next_code", ""));
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(code->origin, "server");
    EXPECT_TRUE(code->sql.starts_with("CREATE OR REPLACE FUNCTION shop.next_code()"));
    // The server's text has no closing semicolon, so one is added on its own line; without it the
    // COMMENT statement would run into the function.
    EXPECT_TRUE(code->sql.ends_with("$function$\n;\n\nCOMMENT ON FUNCTION \"shop\".\"next_code\"() IS E'codes';\n")) << code->sql;
    // The server writes this simple name without quotes, so the range covers the bare name, while
    // the name with a space below includes its quotes.
    EXPECT_EQ(code->sql.substr(code->range->from, code->range->to - code->range->from), "next_code");

    // Under the session's path the argument prints as "x thing": the qualified form is found on the second try.
    auto quoted = definition(routine("public", "Shop Fn", "x public.thing"));
    ASSERT_TRUE(quoted) << quoted.error().message;
    EXPECT_EQ(quoted->sql.substr(quoted->range->from, quoted->range->to - quoted->range->from), "\"Shop Fn\"");
    // The short spelling of the argument type is accepted as well, so either form leads to the
    // same function.
    EXPECT_TRUE(definition(routine("public", "Shop Fn", "x thing")));

    // A window function is still a function to pg_get_functiondef and loads normally; an aggregate
    // is not, and gets a refusal of its own.
    auto window = definition(routine("more", "ranked", ""));
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_TRUE(window->sql.starts_with("CREATE OR REPLACE FUNCTION"));
    auto aggregate = definition(routine("more", "total_of", "numeric"));
    ASSERT_FALSE(aggregate);
    EXPECT_EQ(aggregate.error().code, "DEFINITION_UNSUPPORTED");
    EXPECT_EQ(aggregate.error().message,
              "PostgreSQL does not expose aggregate definitions through pg_get_functiondef. Aggregate source is not reconstructed.");
}

TEST_F(ObjectDefinitionTest, RefusalsCarryTheirCodes) {
    struct Case {
        ObjectDefinitionTarget target;
        std::string code;
    };
    auto type = [](std::string schema, std::string name) { return new_object_target(ObjectDefinitionKind::type, std::move(schema), std::move(name)); };
    // Names are compared exactly and without SQL quoting: Customers is not customers, and quotes
    // around email count as part of the name. The system column ctid is not offered. The name of
    // 100 characters passes validation but is longer than the 63 bytes PostgreSQL keeps by
    // default, so it must be reported as not found. The last row fails validation because a column
    // needs its table.
    const std::vector<Case> cases{
        {type("shop", "customers"), "DEFINITION_UNSUPPORTED"},      // a table's row type
        {type("pg_catalog", "int4"), "DEFINITION_UNSUPPORTED"},     // a base type
        {type("shop", "_mood"), "DEFINITION_UNSUPPORTED"},          // an array type
        {type("shop", "span_multirange"), "DEFINITION_UNSUPPORTED"},
        {new_object_target(ObjectDefinitionKind::table, "shop", "customers_id_seq"), "DEFINITION_UNSUPPORTED"},
        {new_object_target(ObjectDefinitionKind::table, "shop", "Customers"), "OBJECT_NOT_FOUND"},
        {new_column_target("shop", "customers", "ctid"), "OBJECT_NOT_FOUND"},
        {new_column_target("shop", "customers", "\"email\""), "OBJECT_NOT_FOUND"},
        {new_object_target(ObjectDefinitionKind::table, "shop", std::string(100, 'x')), "OBJECT_NOT_FOUND"},
        {new_object_target(ObjectDefinitionKind::column, "shop", "email"), "INVALID_OBJECT"},
    };
    for (const auto& c : cases) {
        auto refused = definition(c.target);
        ASSERT_FALSE(refused) << c.target.name;
        EXPECT_EQ(refused.error().code, c.code) << c.target.name << ": " << refused.error().message;
    }
    auto row_type = definition(type("shop", "customers"));
    // A row type shares the name of its table, so the message sends the user to the table.
    EXPECT_EQ(row_type.error().message, "This row type is defined by its owning table; open that table's definition source.");

    auto closed = source->config();
    // The change is made to a copy, so the shared database keeps its real port while this
    // connection fails.
    closed.port = 1;
    auto unreachable = run_on(*runtime, get_object_definition(closed, new_object_target(ObjectDefinitionKind::table, "shop", "orders")));
    ASSERT_FALSE(unreachable);
    // An error without detail becomes empty text here, so the check fails plainly instead of
    // throwing.
    EXPECT_NE(unreachable.error().detail.value_or("").find("Connection stage: Load Definition / SQL session."), std::string::npos);
}

TEST_F(ObjectDefinitionTest, ASchemaWithoutUsageHidesItsObjects) {
    // Roles belong to the whole cluster, not to one database, so the role borrows the last part of
    // the scratch database's name: one ending in _7 gives sorvel_reader_7.
    const std::string role = "sorvel_reader_" + source->name().substr(source->name().rfind('_') + 1);
    // The role may connect and use shop but gets no rights on hidden, and no SELECT on any table.
    source->run("CREATE SCHEMA hidden; CREATE TABLE hidden.secret (x int); CREATE ROLE " + role + " LOGIN PASSWORD 'reader';"
                "GRANT CONNECT ON DATABASE " + source->name() + " TO " + role + "; GRANT USAGE ON SCHEMA shop TO " + role);
    auto config = source->config();
    config.user = role;
    config.password = "reader";
    auto hidden = run_on(*runtime, get_object_definition(config, new_object_target(ObjectDefinitionKind::table, "hidden", "secret")));
    auto shown = run_on(*runtime, get_object_definition(config, new_object_target(ObjectDefinitionKind::table, "shop", "orders")));
    // Both answers are in and nothing has been asserted yet, so a failed check cannot leave the
    // role behind. DROP OWNED has to come first because it also removes the grants, and PostgreSQL
    // will not drop a role that still holds privileges.
    source->run("DROP OWNED BY " + role + "; DROP ROLE " + role);
    ASSERT_FALSE(hidden);
    // A table the role cannot reach gets the same answer as one that does not exist, so the reply
    // does not reveal that it is there.
    EXPECT_EQ(hidden.error().code, "OBJECT_NOT_FOUND");
    EXPECT_EQ(hidden.error().message, "The selected database object no longer exists or is not accessible.");
    // USAGE on the schema is enough to read a definition, even without SELECT on the table.
    EXPECT_TRUE(shown) << (shown ? "" : shown.error().message);
}

}  // namespace
}  // namespace sorvel::definitions
