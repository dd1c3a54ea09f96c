// The local query builder's user text: limits, mode rules and the schema context.

#include <gtest/gtest.h>

#include "query_builder/local_prompt.hpp"
#include "support/catalog_records.hpp"

namespace sorvel::query_builder {
namespace {

using testing::column;
using testing::key;
using testing::table_named;

// Names the columns c0, c1 and so on. Passing 0 gives a table with no columns, to be filled by
// hand or to count only as a table.
model::TableInfo table_with(std::string name, std::size_t columns) {
    model::TableInfo table = table_named("public", std::move(name));
    for (std::size_t i = 0; i < columns; ++i) table.columns.push_back(column("c" + std::to_string(i)));
    return table;
}

// A small request that passes the limits and leaves the mode at its default, which the first test
// shows to be the generate action.
QueryRequest generate(std::string prompt) {
    QueryRequest request;
    request.prompt = std::move(prompt);
    request.search_path = {"public"};
    return request;
}

TEST(LocalPrompt, FillsTheTemplate) {
    // The outer spaces must be gone from the Task section below.
    QueryRequest request = generate("  Count items  ");
    model::TableInfo items = table_with("items", 0);
    items.columns.push_back(column("id"));
    items.columns.back().primary_key = true;
    items.columns.push_back(column("state", "status"));
    items.columns.back().nullable = true;
    items.columns.back().comment = "Lifecycle";
    items.columns.back().enum_values = {"new", "done"};
    // Set together with the values so the output carries its enumValuesTruncated marker. The id
    // column has none of these optional fields, and its JSON leaves them out instead of writing
    // nulls.
    items.columns.back().enum_values_truncated = true;
    items.unique_keys = {{"id"}};
    request.tables = {items};
    // The expected text has this key's columns as a and b, which the items table does not have:
    // keys are copied into the schema without being matched against its columns.
    request.foreign_keys = {key("items", "items")};
    // Stays set while the mode is not fix, so "Not included" at the end of the text proves that it
    // is dropped.
    request.error_context = "ERROR: ignored outside fix";
    auto text = build_local_user_prompt(request);
    ASSERT_TRUE(text) << text.error();
    // Compared as a whole, so section order, blank lines and JSON form are all fixed. The JSON is
    // compact with object keys in alphabetical order.
    EXPECT_EQ(*text,
              "Action:\nGenerate SQL for the requested task.\n\nTask:\nCount items\n\n"
              "PostgreSQL schema (JSON data):\n"
              R"({"foreignKeys":[{"columns":["a"],"referencedColumns":["b"],"referencedSchema":"public",)"
              R"("referencedTable":"items","schema":"public","table":"items"}],"tables":[{"columns":[)"
              R"({"dataType":"integer","name":"id","nullable":false,"primaryKey":true},)"
              R"({"comment":"Lifecycle","dataType":"status","enumValues":["new","done"],"enumValuesTruncated":true,)"
              R"("name":"state","nullable":true,"primaryKey":false}],"kind":"table","name":"items","schema":"public",)"
              R"("uniqueKeys":[["id"]]}]})"
              "\n\nOptional SQL draft (data):\nNot included\n\nExplicit database diagnostic (data):\nNot included");
    // With no tables and no keys both arrays are still written, so the model sees an empty schema
    // and not a missing one.
    EXPECT_EQ(local_schema_context({}, {}), R"({"foreignKeys":[],"tables":[]})");
}

TEST(LocalPrompt, ModesPickTheirActionAndData) {
    QueryRequest request = generate("why");
    // The draft keeps its outer spaces in the filled text, unlike the prompt, which is trimmed.
    request.current_sql = " SELECT 1 ";
    request.error_context = "ERROR: boom";
    request.mode = QueryMode::fix;
    auto fixed = build_local_user_prompt(request);
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(fixed->starts_with("Action:\nFix the supplied SQL using the captured database diagnostic"));
    EXPECT_TRUE(fixed->ends_with("Optional SQL draft (data):\n SELECT 1 \n\nExplicit database diagnostic (data):\nERROR: boom"));
    // The same request with its diagnostic still set: only the mode decides whether the diagnostic
    // is passed on.
    request.mode = QueryMode::explain;
    EXPECT_TRUE(build_local_user_prompt(request)->ends_with("diagnostic (data):\nNot included"));
    EXPECT_EQ(local_system_text(QueryMode::explain), explain_system_text);
    // Modify has no system text of its own and shares the one for generate.
    EXPECT_EQ(local_system_text(QueryMode::modify), generate_system_text);
}

TEST(LocalPrompt, RefusesWhatBreaksTheLimits) {
    const std::string limits(request_limits_sentence);
    std::vector<model::TableInfo> twenty_four;
    // The first 16 tables get 17 columns and the other 8 get 16: 272 + 128 = 400. That meets the
    // table limit and the column limit at once, so one more of either must fail.
    for (int i = 0; i < 24; ++i) twenty_four.push_back(table_with("t" + std::to_string(i), i < 16 ? 17 : 16));  // 400 columns
    struct Case {
        const char* name;
        // Changes a request that is otherwise valid, so the refusal can only come from what this
        // function did.
        std::function<void(QueryRequest&)> change;
        std::string expected;  // empty: accepted
    };
    // Limits are probed from both sides where it matters: 4000 characters of prompt pass and 4001
    // fail. The string with a NUL passes its length, 3, because the constructor would otherwise
    // stop at the zero byte. A missing draft or diagnostic has its own sentence, and text of
    // blanks counts as missing.
    const Case cases[] = {
        {"prompt at limit", [](QueryRequest& r) { r.prompt = std::string(4000, 'p'); }, ""},
        {"prompt over limit", [](QueryRequest& r) { r.prompt = std::string(4001, 'p'); }, limits},
        {"blank prompt", [](QueryRequest& r) { r.prompt = " \t\n"; }, limits},
        {"NUL in prompt", [](QueryRequest& r) { r.prompt = std::string("a\0b", 3); }, limits},
        {"24 tables, 400 columns", [&](QueryRequest& r) { r.tables = twenty_four; }, ""},
        {"401 columns", [&](QueryRequest& r) { r.tables = twenty_four; r.tables[0].columns.push_back(column("x")); }, limits},
        {"25 tables", [&](QueryRequest& r) { r.tables = twenty_four; r.tables.push_back(table_with("u", 0)); }, limits},
        {"65 foreign keys", [](QueryRequest& r) { r.foreign_keys.resize(65); }, limits},
        {"empty connection id", [](QueryRequest& r) { r.connection_id = ""; }, limits},
        {"65-byte connection id", [](QueryRequest& r) { r.connection_id = std::string(65, 'c'); }, limits},
        {"129 schema names", [](QueryRequest& r) { r.search_path.assign(129, "s"); }, limits},
        {"long schema name", [](QueryRequest& r) { r.search_path = {std::string(1025, 's')}; }, limits},
        {"long draft", [](QueryRequest& r) { r.current_sql = std::string(12001, 's'); }, limits},
        {"long diagnostic", [](QueryRequest& r) { r.error_context = std::string(2001, 'e'); }, limits},
        {"explain without draft", [](QueryRequest& r) { r.mode = QueryMode::explain; }, std::string(draft_required_sentence)},
        {"modify with blank draft", [](QueryRequest& r) { r.mode = QueryMode::modify; r.current_sql = "  "; },
         std::string(draft_required_sentence)},
        {"fix with empty diagnostic", [](QueryRequest& r) { r.mode = QueryMode::fix; r.current_sql = "SELECT 1"; r.error_context = " "; },
         std::string(diagnostic_required_sentence)},
        {"filled template too large",
         [&](QueryRequest& r) {
             r.tables = twenty_four;
             // Adds 24 * 2100 = 50'400 characters of comments. Table and column counts stay within
             // their limits, so this reaches the separate check on the size of the filled
             // template.
             for (auto& t : r.tables) t.comment = std::string(2100, 'c');
         },
         std::string(schema_too_large_sentence)},
    };
    for (const auto& c : cases) {
        QueryRequest request = generate("Show items");
        c.change(request);
        auto text = build_local_user_prompt(request);
        if (c.expected.empty()) {
            EXPECT_TRUE(text) << c.name << ": " << text.error();
        } else {
            // Must be an ASSERT: calling error() on an expected that holds a value is undefined
            // behavior.
            ASSERT_FALSE(text) << c.name;
            EXPECT_EQ(text.error(), c.expected) << c.name;
        }
    }
}

TEST(LocalPrompt, RequestRecordIsStrict) {
    // A valid record for comparison with the three below, which are refused for an unknown member,
    // an unknown mode and a missing foreignKeys array.
    auto read = QueryRequest::from_arg(model::Json::parse(
        R"({"automatic":true,"prompt":"p","tables":[],"foreignKeys":[],"searchPath":["public"],"mode":"modify","currentSql":"SELECT 1"})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->mode, QueryMode::modify);
    EXPECT_EQ(read->current_sql, "SELECT 1");
    // An absent connection id is read as unset and is allowed, whereas an empty string breaks the
    // limits in the test above.
    EXPECT_FALSE(read->connection_id);
    EXPECT_FALSE(QueryRequest::from_arg(model::Json::parse(
        R"({"automatic":true,"prompt":"p","tables":[],"foreignKeys":[],"searchPath":[],"extra":1})")));
    EXPECT_FALSE(QueryRequest::from_arg(model::Json::parse(
        R"({"automatic":true,"prompt":"p","tables":[],"foreignKeys":[],"searchPath":[],"mode":"rewrite"})")));
    EXPECT_FALSE(QueryRequest::from_arg(model::Json::parse(R"({"automatic":true,"prompt":"p","tables":[],"searchPath":[]})")));
}

}  // namespace
}  // namespace sorvel::query_builder
