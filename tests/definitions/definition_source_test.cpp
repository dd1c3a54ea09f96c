// Object targets, the definition source builder and the routine-name locator, without a server.

#include <gtest/gtest.h>

#include "definitions/definition_source.hpp"
#include "definitions/object_target.hpp"
#include "definitions/routine_type.hpp"
#include "model/json_form.hpp"

namespace sorvel::definitions {
namespace {

using model::Json;

// Tests the parts of the definition code that need no server: the JSON form and validation of
// targets, the builder that writes SQL and notes where each declared name lands, and the search
// for a routine's name in its CREATE text. Text and names are appended to the builder in order,
// then check_definition_size takes the builder with the requested target and turns the matching
// declaration into the result's range. Ranges are half-open and count UTF-16 units, not bytes, so
// a name outside ASCII shifts what follows by fewer units than it has bytes.
ObjectDefinitionTarget table_target(std::string schema, std::string name) {
    return new_object_target(ObjectDefinitionKind::table, std::move(schema), std::move(name));
}

TEST(ObjectTargetTest, ReadsAndWritesItsJsonForm) {
    auto target = ObjectDefinitionTarget::from_arg(Json::parse(R"({"kind":"routine","schema":"s","name":"f","arguments":"","routineKind":null,"extra":1})"));
    ASSERT_TRUE(target) << target.error();
    // Empty arguments mean a routine without parameters and must survive the round trip, while a
    // null routineKind reads as absent and is not written back. The unknown key extra is dropped.
    EXPECT_EQ(target->arguments, "");
    EXPECT_FALSE(target->routine_kind);
    EXPECT_EQ(model::write_json(*target, model::JsonStyle::compact), R"({"kind":"routine","schema":"s","name":"f","arguments":""})");
    // These fail on a kind that is not supported, a missing kind, and a schema that is a number.
    for (const char* text : {R"({"kind":"schema","schema":"s","name":"x"})", R"({"schema":"s","name":"x"})", R"({"kind":"table","schema":1,"name":"x"})"}) {
        EXPECT_FALSE(ObjectDefinitionTarget::from_arg(Json::parse(text))) << text;
    }
}

TEST(ObjectTargetTest, ValidationRefusesEveryRuleWithOneError) {
    auto column = new_column_target("s", "t", "c");
    auto routine = new_object_target(ObjectDefinitionKind::routine, "s", "f");
    // A routine must state its arguments, even when there are none; the row that leaves them unset
    // is refused.
    routine.arguments = "";
    // The target is taken by value, so the shared routine keeps its unset kind for the other rows.
    auto with_kind = [](ObjectDefinitionTarget target, std::string kind) {
        target.routine_kind = std::move(kind);
        return target;
    };
    // Names may have up to 512 bytes. The name with a NUL is built with an explicit length, since
    // a plain literal would stop at the NUL and give the valid name a. A column needs its table,
    // and a routine kind is checked on tables too, with case counting.
    const std::vector<std::pair<ObjectDefinitionTarget, bool>> cases{
        {table_target("s", std::string(512, 'n')), true},
        {table_target("s", std::string(513, 'n')), false},
        {table_target("", "t"), false},
        {table_target("s", std::string("a\0b", 3)), false},
        {column, true},
        {new_object_target(ObjectDefinitionKind::column, "s", "c"), false},
        {routine, true},
        {new_object_target(ObjectDefinitionKind::routine, "s", "f"), false},
        {with_kind(table_target("s", "t"), "function"), true},
        {with_kind(table_target("s", "t"), "table"), false},
        {with_kind(routine, "FUNCTION"), false},
    };
    for (const auto& [target, valid] : cases) {
        auto checked = validate_definition_target(target);
        EXPECT_EQ(checked.has_value(), valid) << model::write_json(target, model::JsonStyle::compact);
        if (!checked) {
            EXPECT_EQ(checked.error().message, "Select a valid exact database object identity.");
            EXPECT_EQ(checked.error().code, "INVALID_OBJECT");
        }
    }
    // One byte more than 64 KiB, far beyond the limit on names.
    routine.arguments = std::string(65'537, 'a');
    EXPECT_FALSE(validate_definition_target(routine));
}

TEST(DefinitionBuilderTest, DeclaredNamesAreQuotedAndCountedInUtf16) {
    DefinitionBuilder builder;
    builder.append("CREATE TABLE ");
    builder.append_declared_qualified_name(table_target("s\"x", "t\"1"));
    builder.append(" (\n    ");
    builder.append_declared_name(new_column_target("s\"x", "t\"1", "é😀"));
    builder.append(" int,\n    ");
    builder.append_declared_name(new_column_target("s\"x", "t\"1", "z"));
    EXPECT_EQ(builder.sql, "CREATE TABLE \"s\"\"x\".\"t\"\"1\" (\n    \"é😀\" int,\n    \"z\"");
    ASSERT_EQ(builder.declarations.size(), 3u);
    EXPECT_EQ(builder.declarations[0].from, 20u);  // after CREATE TABLE "s""x".
    // Only the last part of a qualified name is the declared span: 13 units of CREATE TABLE and a
    // space, 6 for the quoted schema and 1 for the dot put it at 20, and the quoted table name
    // takes 6 more.
    EXPECT_EQ(builder.declarations[0].to, 26u);
    EXPECT_EQ(builder.declarations[1].to - builder.declarations[1].from, 5u);  // quote, é, two units, quote
    // The 10 units between the names are a space, int, a comma, a line break and four spaces.
    EXPECT_EQ(builder.declarations[2].from, builder.declarations[1].to + 10);
}

TEST(DefinitionBuilderTest, LiteralsAndComments) {
    // In an E literal a backslash starts an escape, so it is doubled just as the quote is.
    EXPECT_EQ(quote_sql_literal("it's a \\ path"), "E'it''s a \\\\ path'");
    std::string sql;
    // No comment writes nothing, while an empty comment still writes a statement.
    comment_on_statement(sql, "TABLE", "\"s\".\"t\"", std::nullopt);
    EXPECT_EQ(sql, "");
    comment_on_statement(sql, "TABLE", "\"s\".\"t\"", std::string());
    EXPECT_EQ(sql, "\nCOMMENT ON TABLE \"s\".\"t\" IS E'';\n");
    sql.clear();
    comment_on_statement(sql, "COLUMN", "x", std::string("two\nlines"));
    EXPECT_EQ(sql, "\nCOMMENT ON COLUMN x IS E'two\nlines';\n");
}

TEST(DefinitionBuilderTest, SizeLimitAndTheRequestedSpan) {
    auto requested = new_column_target("s", "t", "c");
    // The declared column has no routine kind, yet it must still match: the kind takes no part in
    // the comparison.
    requested.routine_kind = "function";
    DefinitionBuilder builder;
    builder.append_declared_name(table_target("s", "c"));
    builder.append(" ");
    builder.append_declared_name(new_column_target("s", "t", "c"));
    builder.append_declared_name(new_column_target("s", "t", "c"));
    auto definition = check_definition_size(builder, requested, "title", origin::catalog, {"w"});
    ASSERT_TRUE(definition);
    // The names sit at 0 to 3, 4 to 7 and 7 to 10. The first is a table with the same name, so it
    // is passed over, and of the two equal columns the earlier one wins.
    EXPECT_EQ(definition->range, (DefinitionRange{4, 7}));
    EXPECT_EQ(definition->target, requested);
    EXPECT_EQ(model::write_json(*definition, model::JsonStyle::compact),
              R"({"target":{"kind":"column","schema":"s","name":"c","table":"t","routineKind":"function"},"title":"title",)"
              R"("sql":"\"c\" \"c\"\"c\"","origin":"catalog","range":{"from":4,"to":7},"declarations":[)"
              R"({"target":{"kind":"table","schema":"s","name":"c"},"from":0,"to":3},)"
              R"({"target":{"kind":"column","schema":"s","name":"c","table":"t"},"from":4,"to":7},)"
              R"({"target":{"kind":"column","schema":"s","name":"c","table":"t"},"from":7,"to":10}],"warnings":["w"]})");
    // A target that was not declared is no error; the definition comes back whole, and its JSON
    // has no range key.
    auto unmatched = check_definition_size(builder, new_column_target("s", "other", "c"), "", origin::catalog, {});
    ASSERT_TRUE(unmatched);
    EXPECT_FALSE(unmatched->range);
    EXPECT_EQ(model::write_json(*unmatched, model::JsonStyle::compact).find("\"range\""), std::string::npos);

    DefinitionBuilder exact;
    // The limit itself is still accepted; one more byte is refused.
    exact.sql.assign(max_definition_bytes, 'x');
    EXPECT_TRUE(check_definition_size(exact, requested, "", origin::catalog, {}));
    exact.sql.push_back('x');
    auto large = check_definition_size(exact, requested, "", origin::catalog, {});
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().code, "DEFINITION_TOO_LARGE");
    EXPECT_EQ(large.error().message, "The object definition exceeds the 2 MB source limit.");
}

TEST(RoutineNameTest, FindsTheNameAfterTheFirstHeader) {
    // The header is 27 units long with its trailing space, so a name without a schema starts at
    // 27.
    const std::string_view header = "CREATE OR REPLACE FUNCTION ";
    struct Case {
        std::string sql;
        std::string name;
        std::optional<DefinitionRange> span;
    };
    // For public.f, 27 plus the 7 units of the schema and dot give 34. Quotes belong to the span,
    // and the name is compared after doubled quotes are undone. The é counts as one unit, so g
    // starts at 36. Another name, an unclosed quote or a different header gives no span.
    const std::vector<Case> cases{
        {"CREATE OR REPLACE FUNCTION public.f(a int)", "f", DefinitionRange{34, 35}},
        {"CREATE OR REPLACE FUNCTION \"My \"\"Fn\"\"\" (a int)", "My \"Fn\"", DefinitionRange{27, 38}},
        {"CREATE OR REPLACE FUNCTION \"sché\" . \"g\"()", "g", DefinitionRange{36, 39}},
        {"CREATE OR REPLACE FUNCTION public.other()", "f", std::nullopt},
        {"CREATE OR REPLACE FUNCTION \"unclosed()", "unclosed", std::nullopt},
        {"CREATE OR REPLACE PROCEDURE p()", "p", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_routine_name_range(c.sql, header, c.name), c.span) << c.sql;
}

}  // namespace
}  // namespace sorvel::definitions
