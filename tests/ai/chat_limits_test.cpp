// A chat request's records, its limits and the schema context models see.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/chat/chat_request.hpp"
#include "ai/prompts/chat_limits.hpp"
#include "ai/prompts/schema_context.hpp"
#include "ai/provider.hpp"

namespace sorvel::ai {
namespace {

using nlohmann::json;

// Checks the limits a chat request must meet, the JSON object that describes a database schema to
// a model, and the reading and writing of chat records. Most tests build one acceptable value,
// change a single thing in a copy and compare the error text, with an empty string standing for
// success. That makes the isolation of each change important: a case that breaks two rules at once
// no longer shows which check refused it. Where two limits lie close together, the sizes are
// chosen so that one is met exactly while the other is passed.
model::TableInfo table(std::string name, std::size_t columns) {
    model::TableInfo t;
    t.schema = "public";
    t.name = std::move(name);
    t.kind = "table";
    for (std::size_t i = 0; i < columns; ++i) {
        model::ColumnInfo column;
        column.name = "c" + std::to_string(i);
        column.data_type = "int";
        t.columns.push_back(column);
    }
    return t;
}

// One user message is a conversation that passes by itself, so a test can set one other field and
// know that any error comes from that field.
ChatRequest question(std::string text) {
    ChatRequest request;
    request.messages.push_back({ChatRole::user, std::move(text)});
    return request;
}

// Turns success into an empty string, so the case table can hold accepted and refused requests in
// one column and a failure prints the actual message.
std::string limits_error(const ChatRequest& request) {
    auto checked = check_chat_limits(request);
    return checked ? "" : checked.error();
}

TEST(SchemaContext, EmptyContextIsTheFixedObject) {
    // With nothing to describe, the object still carries both format descriptions and three empty
    // lists, while "annotations" and "uniqueKeys" are absent altogether. The comparison is on
    // text, so key order and spacing count as well.
    auto context = build_schema_context({}, {}, {}, std::nullopt);
    ASSERT_TRUE(context);
    EXPECT_EQ(compact_json(*context),
              R"({"foreignKeyFormat":["schema","table","columns","referencedSchema","referencedTable","referencedColumns"],)"
              R"("foreignKeys":[],"searchPath":[],"tableFormat":["schema","table",["column","type","nullable","primaryKey"]],)"
              R"("tables":[]})");
}

TEST(SchemaContext, AnnotationsAndUniqueKeysOnlyWhereTheyExist) {
    auto t = table("t", 2);
    // An empty comment is still a comment: it yields an annotation with "description":"". Table u
    // has no comment set and no enum values, so it gets no annotation entry.
    t.comment = "";
    t.columns[0].enum_values_truncated = true;  // alone, no annotation
    t.columns[1].enum_values = {"a"};
    t.columns[1].nullable = true;
    auto u = table("u", 1);
    // The truncation flag is enough for a uniqueKeys entry, even with no keys to list. This
    // differs from a column, where enumValuesTruncated alone produces nothing.
    u.unique_keys_truncated = true;
    u.columns[0].data_type = "";
    model::ForeignKeyInfo key{"public", "u", {"c0"}, "public", "t", {"c0"}};
    auto context = build_schema_context({t, u}, {key}, {"public"}, std::string("1"));
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ((*context)["annotations"],
              json::parse(R"([{"columns":[{"column":"c1","description":null,"enumValues":["a"],"enumValuesTruncated":false}],)"
                          R"("description":"","schema":"public","table":"t"}])"));
    EXPECT_EQ((*context)["uniqueKeys"], json::parse(R"([{"keys":[],"schema":"public","table":"u","truncated":true}])"));
    // The indexes follow tableFormat: [0] is table t, [2] its column list, [1] the second column,
    // giving name, type, nullable and primaryKey in that order.
    EXPECT_EQ((*context)["tables"][0][2][1], json::parse(R"(["c1","int",true,false])"));
    // An empty data type is passed on as an empty string; unlike an empty column name, it does not
    // make the context invalid.
    EXPECT_EQ((*context)["tables"][1][2][0][1], "");
    EXPECT_EQ((*context)["foreignKeys"][0], json::parse(R"(["public","u",["c0"],"public","t",["c0"]])"));
}

TEST(SchemaContext, LimitsAndIdentifiers) {
    std::vector<model::TableInfo> fits(24, table("t", 0));
    // 16 tables of 17 columns and 8 of 16 give 272 + 128 = 400 columns, so both limits are met
    // exactly. The tables share one name, which shows that duplicates are not refused here.
    for (std::size_t i = 0; i < 24; ++i) fits[i].columns = table("t", i < 16 ? 17 : 16).columns;  // 400 columns
    auto with_unknown_key = table("t", 1);
    // A unique key must name columns of its own table; this table has just c0.
    with_unknown_key.unique_keys = {{"missing"}};
    auto too_long_name = table(std::string(1025, 'n'), 1);
    auto empty_column = table("t", 1);
    empty_column.columns[0].name = "";
    std::vector<model::TableInfo> twenty_five = fits;
    // The extra table has no columns, so the total stays at 400 and the table count is the one
    // limit passed.
    twenty_five.push_back(table("extra", 0));
    std::vector<model::TableInfo> column_401 = fits;
    // The added column keeps the count at 24 tables and lifts the total to 401. It is named c0,
    // like one already in that table, yet the error expected is the one for limits, not for
    // identifiers.
    column_401[0].columns.push_back(table("x", 1).columns[0]);
    // The keys have no columns and are passed without any tables, so the result depends on their
    // number and not on whether their ends can be found.
    const std::vector<model::ForeignKeyInfo> keys_65(65, model::ForeignKeyInfo{"s", "t", {}, "s", "u", {}});

    // An empty error means the context must be built. The last case breaks two rules, with 26
    // tables of which the last has an unnamed column, and fixes the precedence: the identifier
    // error is reported rather than the one for limits.
    const struct {
        const char* name;
        std::vector<model::TableInfo> tables;
        std::vector<model::ForeignKeyInfo> keys;
        std::optional<std::string> connection;
        std::string error;
    } cases[] = {
        {"24 tables, 400 columns", fits, {}, std::nullopt, ""},
        {"25th table", twenty_five, {}, std::nullopt, context_over_limits},
        {"401st column", column_401, {}, std::nullopt, context_over_limits},
        {"65th foreign key", {}, keys_65, std::nullopt, context_over_limits},
        {"65-byte connection id", {}, {}, std::string(65, 'c'), context_over_limits},
        {"unknown unique key column", {with_unknown_key}, {}, std::nullopt, context_invalid_identifiers},
        {"1,025-byte table name", {too_long_name}, {}, std::nullopt, context_invalid_identifiers},
        {"empty column name", {empty_column}, {}, std::nullopt, context_invalid_identifiers},
        {"identifiers before counts", [&] { auto t = twenty_five; t.push_back(empty_column); return t; }(), {},
         std::nullopt, context_invalid_identifiers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = build_schema_context(c.tables, c.keys, {}, c.connection);
        EXPECT_EQ(context ? "" : context.error(), c.error);
    }
}

TEST(SchemaContext, TheCompactTextMayReachButNotPass32000Bytes) {
    // Seven tables with empty comments, then comments filled (each at most
    // 5,000 bytes) until the text is exactly 32,000 bytes.
    std::vector<model::TableInfo> tables;
    for (int i = 0; i < 7; ++i) {
        tables.push_back(table("t" + std::to_string(i), 1));
        // The comment is set to an empty string, not left unset, so the annotation's fixed text is
        // already in the first measurement. After that each added x makes the text exactly one
        // byte longer; with an unset comment, the first fill would add the surrounding keys too
        // and overshoot.
        tables.back().comment = std::string();
    }
    // Measures the tables as they stand at each call, since they are captured by reference. A
    // refused context gives 0, which the later comparison with the limit then reports.
    auto size = [&] {
        auto context = build_schema_context(tables, {}, {}, std::nullopt);
        return context ? compact_json(*context).size() : 0;
    };
    std::size_t missing = context_max_bytes - size();
    for (auto& t : tables) {
        // Seven comments can take 35,000 bytes, more than the whole limit, so the 5,000-byte cap
        // still leaves enough room to use up what is missing. The assertion after the loop guards
        // that arithmetic if the table count or the cap changes.
        const std::size_t add = std::min<std::size_t>(missing, 5000);
        t.comment = std::string(add, 'x');
        missing -= add;
    }
    ASSERT_EQ(missing, 0u);
    ASSERT_EQ(size(), context_max_bytes);
    // One more byte in a column name makes the text 32,001 bytes. The name is lengthened rather
    // than a comment, so no comment's own limit can be the cause of the refusal.
    tables.back().columns[0].name += "x";
    auto over = build_schema_context(tables, {}, {}, std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), context_too_large);
}

TEST(ChatLimits, ConversationSqlAndAttachments) {
    // 20 messages of 1,200 bytes make exactly 24,000. The roles alternate from user, so number 19
    // would be the assistant's; it is turned back to user because a conversation must end with
    // one. Two user messages in a row are therefore accepted.
    auto twenty = [] {
        ChatRequest request;
        for (int i = 0; i < 20; ++i) request.messages.push_back({i % 2 ? ChatRole::assistant : ChatRole::user, std::string(1200, 'm')});
        request.messages.back().role = ChatRole::user;
        return request;
    };
    auto one_more_byte = twenty();
    one_more_byte.messages[3].content += "m";
    auto last_from_assistant = question("why?");
    last_from_assistant.messages.push_back({ChatRole::assistant, "because"});
    auto blank = question(" \n\t ");
    // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
    // would end at "a" and the case would pass.
    auto nul = question(std::string("a\0b", 3));
    auto error_2000 = question("q");
    error_2000.error_context = std::string(2000, 'e');
    error_2000.plan_context = std::string(8000, 'p');
    auto error_2001 = question("q");
    error_2001.error_context = std::string(2001, 'e');
    auto plan_8001 = question("q");
    plan_8001.plan_context = std::string(8001, 'p');
    auto sql_12001 = question("q");
    sql_12001.current_sql = std::string(12001, 's');
    auto nine_previous = question("q");
    // Nine copies of the same relation are refused, so entries are counted without regard to
    // duplicates.
    nine_previous.previous_relations.assign(9, {"public", "t"});
    auto empty_previous = question("q");
    empty_previous.previous_relations = {{"", "t"}};
    auto pinned_121 = question("q");
    pinned_121.pinned_relations.assign(121, {"public", "t"});
    auto pinned_120 = question("q");
    pinned_120.pinned_relations.assign(120, {"public", "t"});
    // These tables break a limit of the schema context, and check_chat_limits reports that limit's
    // own message instead of chat_too_long.
    auto twenty_five_tables = question("q");
    twenty_five_tables.tables.assign(25, table("t", 1));
    // Each part stays within its own limit, but together they do not: 16,000 + 8,000 + 12,000 +
    // 2,000 is 38,000 bytes, and three comments of 4,000 bring it to 50,000, over the 48,000
    // allowed for the combined document.
    auto huge = question(std::string(16000, 'q'));
    huge.plan_context = std::string(8000, 'p');
    huge.current_sql = std::string(12000, 's');
    huge.error_context = std::string(2000, 'e');
    huge.tables.assign(3, table("t", 1));
    for (auto& t : huge.tables) t.comment = std::string(4000, 'c');

    const struct {
        const char* name;
        ChatRequest request;
        std::string error;
    } cases[] = {
        {"20 messages of 1,200 bytes", twenty(), ""},
        {"one byte over 24,000", one_more_byte, chat_too_long},
        {"last message from the assistant", last_from_assistant, chat_too_long},
        {"blank message", blank, chat_too_long},
        {"NUL in a message", nul, chat_too_long},
        {"no messages", ChatRequest{}, chat_too_long},
        {"attachments at their limits, empty SQL", error_2000, ""},
        {"2,001-byte diagnostic", error_2001, chat_too_long},
        {"8,001-byte plan", plan_8001, chat_too_long},
        {"12,001-byte SQL", sql_12001, chat_too_long},
        {"nine previous relations", nine_previous, previous_relations_invalid},
        {"empty previous schema", empty_previous, previous_relations_invalid},
        {"121 pinned relations", pinned_121, pinned_relations_invalid},
        {"120 pinned relations", pinned_120, ""},
        {"25 tables", twenty_five_tables, context_over_limits},
        {"document over 48,000 bytes", huge, combined_context_too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(limits_error(c.request), c.error);
    }
}

TEST(ChatRecords, RequestAndProviderForms) {
    const auto minimal = json::parse(
        R"({"messages":[{"role":"user","content":"q"}],"currentSql":"","selectedSql":false,"tables":[],"foreignKeys":[],"searchPath":[]})");
    auto request = model::read_json_value<ChatRequest>(minimal);
    ASSERT_TRUE(request) << request.error();
    EXPECT_FALSE(request->connection_id);

    // The request record is strict about unknown members, while a relation inside it is not: the
    // extra "kind" below is accepted.
    auto extra = minimal;
    extra["unknown"] = 1;
    EXPECT_FALSE(model::read_json_value<ChatRequest>(extra));
    auto relation_extra = minimal;
    relation_extra["pinnedRelations"] = json::parse(R"([{"schema":"s","name":"t","kind":"table"}])");
    EXPECT_TRUE(model::read_json_value<ChatRequest>(relation_extra));
    auto bad_role = minimal;
    // A conversation sent in from outside cannot carry a system message; the role is refused while
    // reading, before any limit is checked.
    bad_role["messages"][0]["role"] = "system";
    EXPECT_FALSE(model::read_json_value<ChatRequest>(bad_role));

    // Kinds are matched with their case, the revision cannot be negative, and an installed
    // provider must be one the reader knows. A local choice also refuses extra members.
    const struct {
        const char* text;
        bool ok;
    } providers[] = {
        {R"({"kind":"local","modelId":"m"})", true},
        {R"({"kind":"local","modelId":"m","extra":1})", false},
        {R"({"kind":"cloud"})", true},
        {R"({"kind":"installed","provider":"codex","revision":3})", true},
        {R"({"kind":"installed","provider":"codex","revision":-1})", false},
        {R"({"kind":"installed","provider":"cursor","revision":3})", false},
        {R"({"kind":"Cloud"})", false},
    };
    for (const auto& p : providers) {
        SCOPED_TRACE(p.text);
        auto provider = model::read_json_value<Provider>(json::parse(p.text));
        EXPECT_EQ(static_cast<bool>(provider), p.ok);
    }
    auto installed = model::read_json_value<Provider>(json::parse(R"({"kind":"installed","provider":"claude","revision":5})"));
    ASSERT_TRUE(installed);
    EXPECT_EQ(std::get<InstalledChoice>(*installed), (InstalledChoice{InstalledProvider::claude, 5}));
    EXPECT_TRUE(is_external(*installed));

    ChatResponse response;
    response.text = "t";
    response.elapsed_ms = 7;
    // Converting to plain json sorts the keys on both sides, so this compares content alone. Empty
    // optionals must be written as null, not left out.
    EXPECT_EQ(json(model::write_json_value(response)).dump(),
              json::parse(R"({"text":"t","sql":null,"validated":false,"validationError":null,"elapsedMs":7,)"
                          R"("contextTables":[],"schemaInspected":false,"catalogTableCount":null})")
                  .dump());
    // The order is checked here on the value as written: "text" must come first, whereas sorted
    // keys would start with "catalogTableCount".
    EXPECT_EQ(model::write_json_value(response).begin().key(), "text");
}

}  // namespace
}  // namespace sorvel::ai
