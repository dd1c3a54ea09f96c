// Object usages from pg_depend and the foreign keys, against a real cluster.

#include <algorithm>

#include "catalog/scratch_database.hpp"
#include "definitions/object_definition.hpp"
#include "definitions/usages.hpp"

namespace sorvel::definitions {
namespace {

using testing::run_on;

// The name carries a double quote, so it stays one identifier only when that quote is doubled, as
// the fixture does. The rest of it would read as SQL if the quoting broke. Table u.x exists with a
// view of its own, so a lookup that strayed to x would show a different dependant.
constexpr const char* hostile = "a\"; DROP TABLE x; --";

// All objects live in schema u, and each table sets up one kind of usage. count_items has a BEGIN
// ATOMIC body, which PostgreSQL parses at creation and records in pg_depend. The string body of
// stamp is stored as text and leaves no such record. The 1500 and 1000 views lie above and exactly
// on the limit that AtMostAThousandDependants checks.
constexpr const char* fixture_sql = R"SQL(
CREATE SCHEMA u;
CREATE TABLE u.items (id int PRIMARY KEY, label text);
CREATE VIEW u.item_view AS SELECT id FROM u.items;
CREATE TABLE u.refs (id int, item_id int CONSTRAINT refs_item_fk REFERENCES u.items (id));
CREATE FUNCTION u.count_items() RETURNS bigint LANGUAGE sql BEGIN ATOMIC SELECT count(*) FROM u.items; END;
CREATE FUNCTION u.stamp() RETURNS text LANGUAGE sql AS $$ SELECT 'x' $$;
CREATE TABLE u.stamped (s text DEFAULT u.stamp());
CREATE TABLE u.self (id int PRIMARY KEY, parent int CONSTRAINT self_parent_fk REFERENCES u.self (id));
CREATE TABLE u.lonely (x int);
CREATE TABLE u.defaults (n int DEFAULT 1 CHECK (n > 0), m int GENERATED ALWAYS AS (n * 2) STORED);
CREATE TABLE u.many_target (id int);
CREATE TABLE u.exact_target (id int);
DO $$ BEGIN
  FOR i IN 1..1500 LOOP EXECUTE format('CREATE VIEW u.many_%s AS SELECT id FROM u.many_target', i); END LOOP;
  FOR i IN 1..1000 LOOP EXECUTE format('CREATE VIEW u.exact_%s AS SELECT id FROM u.exact_target', i); END LOOP;
END $$;
CREATE TABLE u."a""; DROP TABLE x; --" (id int PRIMARY KEY);
CREATE TABLE u.x (id int);
CREATE VIEW u.hostile_view AS SELECT id FROM u."a""; DROP TABLE x; --";
CREATE VIEW u.x_view AS SELECT id FROM u.x;
)SQL";

class UsagesTest : public ::testing::Test {
protected:
    // The database is built once and shared, so tests must only read it: a test that created or
    // dropped a dependant would change the exact lists others expect. When the assertion fails
    // this function returns early and both pointers stay null.
    static void SetUpTestSuite() {
        auto found = testing::postgres_service();
        ASSERT_TRUE(found) << "the postgres fixture is not running";
        runtime = new command::Runtime();
        scratch = new testing::ScratchDatabase(*runtime, *found, "sorvel_usages");
        scratch->run(fixture_sql);
    }
    static void TearDownTestSuite() {
        // The scratch database was constructed from *runtime, so it goes first. Deleting a null
        // pointer does nothing, which covers a setup that stopped early.
        delete scratch;
        delete runtime;
    }

    // A failed lookup is recorded as a test failure with its message and then yields empty usages.
    // The test can go on without dereferencing an error, and one that expects an empty list still
    // fails.
    ObjectUsages usages(ObjectDefinitionTarget target) const {
        auto found = run_on(*runtime, find_object_usages(scratch->config(), std::move(target)));
        EXPECT_TRUE(found) << (found ? "" : found.error().message);
        return found ? *found : ObjectUsages{};
    }
    // Each entry becomes one string, such as "table u.refs / Constraint dependency". Order is
    // kept, so the comparisons also pin the order in which usages are listed.
    static std::vector<std::string> lines(const ObjectUsages& found) {
        std::vector<std::string> out;
        for (const auto& entry : found.entries) out.push_back(entry.kind + " " + entry.label + " / " + entry.description);
        return out;
    }
    static ObjectDefinitionTarget table(std::string name) { return new_object_target(ObjectDefinitionKind::table, "u", std::move(name)); }

    static inline command::Runtime* runtime = nullptr;
    static inline testing::ScratchDatabase* scratch = nullptr;
};

// u.refs shows up twice for one constraint: as a table through pg_depend, and as the column
// item_id through the foreign key, which is listed last. Views are reported with the kind "table".
// The primary key of items does not make the table a user of itself.
TEST_F(UsagesTest, ATableIsUsedByViewsForeignKeysAndRoutines) {
    auto found = usages(table("items"));
    EXPECT_EQ(lines(found), (std::vector<std::string>{
                                "routine u.count_items() / Catalog routine dependency",
                                "table u.item_view / View query dependency",
                                "table u.refs / Constraint dependency",
                                "column u.refs.item_id / Foreign key refs_item_fk",
                            }));
    EXPECT_EQ(found.warnings, std::vector<std::string>{std::string(usages_standing_warning)});
    // The routine sorts first, so front() is count_items. It takes no parameters, and its argument
    // list is the empty string.
    auto routine = found.entries.front().target;
    EXPECT_EQ(routine.arguments, "");
    EXPECT_EQ(routine.routine_kind, "function");
    // Entry 3 is the foreign key column. The full string fixes the key order and shows that a
    // column target carries its table but no routine keys.
    EXPECT_EQ(model::write_json(found.entries[3], model::JsonStyle::compact),
              R"({"target":{"kind":"column","schema":"u","name":"item_id","table":"refs"},"label":"u.refs.item_id","kind":"column","description":"Foreign key refs_item_fk"})");
}

// Here items itself is listed, because its primary key depends on id. count_items is absent, since
// count(*) reads no particular column, and for the same reason label has no users at all.
TEST_F(UsagesTest, AColumnFindsOnlyWhatUsesThatColumn) {
    EXPECT_EQ(lines(usages(new_column_target("u", "items", "id"))),
              (std::vector<std::string>{"table u.item_view / View query dependency", "table u.items / Constraint dependency",
                                        "table u.refs / Constraint dependency", "column u.refs.item_id / Foreign key refs_item_fk"}));
    EXPECT_EQ(lines(usages(new_column_target("u", "items", "label"))), std::vector<std::string>{});
}

// The check on n and the generated column m both depend on columns of the same table. Asked about
// the whole table, these are dropped and the list is empty. Asked about n, CHECK (n > 0) gives the
// constraint entry and n * 2 gives the entry for m.
TEST_F(UsagesTest, ATableDoesNotUseItsOwnColumns) {
    EXPECT_EQ(lines(usages(table("defaults"))), std::vector<std::string>{});
    // Within the table, a column is still used by the expressions that read it.
    EXPECT_EQ(lines(usages(new_column_target("u", "defaults", "n"))),
              (std::vector<std::string>{"table u.defaults / Constraint dependency", "column u.defaults.m / Column default or generation dependency"}));
}

TEST_F(UsagesTest, ARoutineIsUsedByAColumnDefault) {
    auto stamp = new_object_target(ObjectDefinitionKind::routine, "u", "stamp");
    // The target is created from kind, schema and name alone, so the argument list is set
    // separately. The empty string matches stamp().
    stamp.arguments = "";
    EXPECT_EQ(lines(usages(stamp)), std::vector<std::string>{"column u.stamped.s / Column default or generation dependency"});
}

// Unlike u.refs in the first test, the table entry here takes its description from the foreign
// key, and there is no second entry reading "Constraint dependency". A table without users still
// gets the standing warning, hence one warning beside no entries.
TEST_F(UsagesTest, ASelfReferenceListsTheTableOnceFromItsForeignKey) {
    EXPECT_EQ(lines(usages(table("self"))),
              (std::vector<std::string>{"table u.self / Foreign key self_parent_fk", "column u.self.parent / Foreign key self_parent_fk"}));
    auto lonely = usages(table("lonely"));
    EXPECT_TRUE(lonely.entries.empty());
    EXPECT_EQ(lonely.warnings.size(), 1u);
}

// The second warning depends on there being more than 1000 dependants, not on reaching that
// number: 1500 views are cut to 1000 and warned about, while exactly 1000 are returned in full
// with the standing warning alone.
TEST_F(UsagesTest, AtMostAThousandDependants) {
    auto many = usages(table("many_target"));
    EXPECT_EQ(many.entries.size(), max_usages);
    EXPECT_EQ(many.warnings, (std::vector<std::string>{std::string(usages_standing_warning), std::string(usages_limited_warning)}));
    EXPECT_EQ(many.warnings[1], "Catalog dependencies were limited to 1000 objects.");
    auto exact = usages(table("exact_target"));
    EXPECT_EQ(exact.entries.size(), 1000u);
    EXPECT_EQ(exact.warnings.size(), 1u);
}

TEST_F(UsagesTest, AHostileNameAddressesExactlyThatTable) {
    EXPECT_EQ(lines(usages(table(hostile))), std::vector<std::string>{"table u.hostile_view / View query dependency"});
    auto definition = run_on(*runtime, get_object_definition(scratch->config(), table(hostile)));
    ASSERT_TRUE(definition) << definition.error().message;
    // Both the SQL and the title must show the inner quote doubled, or the text would name another
    // object when run.
    EXPECT_TRUE(definition->sql.starts_with("CREATE TABLE \"u\".\"a\"\"; DROP TABLE x; --\" (\n")) << definition->sql;
    EXPECT_EQ(definition->title, "\"u\".\"a\"\"; DROP TABLE x; --\"");
}

// The three lookups fail at successive stages. A column target without a table is refused even
// though its configuration cannot connect, so validation comes first. A well-formed name that does
// not exist needs the server to answer. A valid target on the closed port fails while connecting.
TEST_F(UsagesTest, AnInvalidTargetIsRefusedBeforeConnecting) {
    auto closed = scratch->config();
    closed.port = 1;
    auto refused = run_on(*runtime, find_object_usages(closed, new_object_target(ObjectDefinitionKind::column, "u", "id")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "INVALID_OBJECT");
    auto gone = run_on(*runtime, find_object_usages(scratch->config(), table("gone")));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, "OBJECT_NOT_FOUND");
    auto unreachable = run_on(*runtime, find_object_usages(closed, table("items")));
    ASSERT_FALSE(unreachable);
    // An absent detail becomes an empty string, so the search fails the expectation instead of
    // throwing.
    EXPECT_NE(unreachable.error().detail.value_or("").find("Connection stage: Find Catalog Dependencies / SQL session."), std::string::npos);
}

}  // namespace
}  // namespace sorvel::definitions
