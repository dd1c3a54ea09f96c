// The chat's text functions: answer extraction, statement classification,
// diagnostics, questions, relation definitions and the context notes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/chat/chat_prompts.hpp"
#include "ai/chat/context/conversation_context.hpp"
#include "ai/chat/context/relation_definition.hpp"
#include "ai/inspection/clarification.hpp"
#include "ai/inspection/schema_inspection.hpp"
#include "ai/repair/answer_extraction.hpp"

namespace sorvel::ai {
namespace {

// Fixes the behaviour of the functions that turn model answers into SQL and actions, and request
// data into prompt text. They are called directly, without a database or a provider, and mostly
// compared as exact strings, so a change of wording in a prompt has to be made here too. Lengths
// and positions are chosen to fall on or just past a limit. Many of the inputs contain quotes,
// because the same name may be quoted first as an SQL identifier and then again as JSON.
TEST(AnswerExtraction, OneUnambiguousSqlBlock) {
    // An empty optional means that no query may be taken. The rule is to refuse rather than
    // choose: two sql fences are refused even with identical content, and an unclosed last fence
    // spoils a complete block before it. A fence in another language does no harm next to an sql
    // fence, but it does next to tags, and a block with nothing but a comment holds no statement.
    const struct {
        const char* name;
        const char* answer;
        std::optional<std::string> sql;
    } cases[] = {
        {"prose and one fence", "Here it is:\n```sql\nSELECT 1\n```\nDone.", "SELECT 1"},
        {"SQL in capitals", "```SQL\nSELECT 2\n```", "SELECT 2"},
        {"PostgreSQL fence", "  ```PostgreSQL\nSELECT 3\n```", "SELECT 3"},
        {"two sql fences", "```sql\nSELECT 1\n```\n```sql\nSELECT 1\n```", std::nullopt},
        {"sql and another language", "```python\nprint(1)\n```\n```sql\nSELECT 4\n```", "SELECT 4"},
        {"bare fence only", "```\nSELECT 1\n```", std::nullopt},
        {"sql with more text", "```sql query\nSELECT 1\n```", std::nullopt},
        {"last fence never closed", "```sql\nSELECT 1\n```\n```text\nopen", std::nullopt},
        {"tag lines", "Answer:\n<sql>\nSELECT 5\n</sql>", "SELECT 5"},
        {"tags inside a sentence", "Use <sql>SELECT 1</sql> here.", std::nullopt},
        {"tags and a fence", "<sql>\nSELECT 1\n</sql>\n```\nx\n```", std::nullopt},
        {"two opening tags", "<sql>\nSELECT 1\n<sql>\n</sql>", std::nullopt},
        {"closing tag first", "</sql>\nSELECT 1\n<sql>", std::nullopt},
        {"only a comment", "```sql\n-- no table holds that\n```", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_sql_block(c.answer), c.sql);
    }
}

TEST(AnswerExtraction, StatementClassification) {
    // Any line can make the text count as SQL, as the TRUNCATE after prose shows, and so can a
    // bare fence or tag. Words that also begin English sentences need more: WITH and DO count when
    // what follows looks like a statement, though "with" alone counts too. Some real SQL, such as
    // "(SELECT 1)" and "analyze t", is expected to be missed.
    const struct {
        const char* text;
        bool sql;
    } cases[] = {
        {"   select * from t", true},
        {"WITH x AS (SELECT 1) SELECT * FROM x", true},
        {"with", true},
        {"with recursive t(n) as (values (1)) select n from t", true},
        {"With more time we could do better", false},
        {"DO $$ BEGIN END $$", true},
        {"Do this first", false},
        {"Which table should I use?", false},
        {"Prose first\nTRUNCATE t", true},
        {"```", true},
        {"<SQL>", true},
        {"(SELECT 1)", false},
        {"-- only a comment", false},
        {"END", false},
        {"analyze t", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_statement(c.text), c.sql);
    }
}

TEST(AnswerExtraction, DiagnosticsLocateTheError) {
    AppError error;
    error.message = "column \"foo\" does not exist";
    error.code = "42703";
    EXPECT_EQ(short_sql_error(error), "column \"foo\" does not exist (42703)");
    error.position = 8;
    EXPECT_EQ(render_sql_diagnostic("SELECT\nfoo", error),
              "Message: column \"foo\" does not exist\nSQLSTATE: 42703\nQuery position: 8; line 2, column 1 (1-based "
              "Unicode characters).\nSQL line excerpt starts at column 1. The error position is character 1 in this "
              "excerpt:\n<sql-location>\nfoo\n</sql-location>");
    // The text has 10 characters, so 11 is the place just after the last one. It is still a valid
    // position, reported as the end of input.
    error.position = 11;
    EXPECT_NE(render_sql_diagnostic("SELECT\nfoo", error).find("column 4 (1-based Unicode characters). The position is at the end of input."),
              std::string::npos);
    // The two nearest values that are not positions: 0 lies before the first character and 12 is
    // one past the end of input. The message must say so instead of pointing at a wrong place.
    for (std::uint32_t outside : {0u, 12u}) {
        error.position = outside;
        EXPECT_NE(render_sql_diagnostic("SELECT\nfoo", error).find("is outside the supplied SQL; no source location is available."),
                  std::string::npos);
    }
    // A long line is cut to 320 characters around the error. With 120 characters kept before
    // position 300, the excerpt starts at column 180, and the error is character 300 - 180 + 1 =
    // 121 of it.
    error.position = 300;
    const std::string line(500, 'x');
    const auto wide = render_sql_diagnostic(line, error);
    EXPECT_NE(wide.find("excerpt starts at column 180. The error position is character 121"), std::string::npos);
    EXPECT_NE(wide.find("<sql-location>\n" + std::string(320, 'x') + "\n</sql-location>"), std::string::npos);

    AppError long_message;
    // The message is cut at 2,048 characters, with the ellipsis added on top, while a code of 32
    // characters is kept whole. No position is set, so the location part is left out entirely.
    long_message.message = std::string(3000, 'm');
    long_message.code = std::string(32, 'c');
    const auto cut = render_sql_diagnostic("", long_message);
    EXPECT_EQ(cut, "Message: " + std::string(2048, 'm') + "\u2026\nSQLSTATE: " + std::string(32, 'c'));
    // The limit counts characters, not bytes: three é take six bytes in UTF-8 but fit a limit of
    // 3. At 2 the cut falls between characters, never inside one.
    EXPECT_EQ(truncate_with_ellipsis("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
    EXPECT_EQ(truncate_with_ellipsis("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
}

TEST(Clarification, QuestionsAndAskingSentences) {
    // A question mark is enough, including the full-width one. Without it, a sentence has to open
    // with a request and say what is wanted: "Please choose" with nothing or just a mark after it
    // does not count. The request may follow another sentence or a list dash.
    const struct {
        const char* text;
        bool question;
    } cases[] = {
        {"Which period?", true},
        {"Which period\uFF1F", true},
        {"I found two columns. Please choose one of them.", true},
        {"  - please choose x", true},
        {"Please choose", false},
        {"Please choose !", false},
        {"The table holds orders.", false},
        {"Tell me the period", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_clarification_question(c.text), c.question);
    }
}

model::TableInfo relation(std::string schema, std::string name) {
    model::TableInfo t;
    t.schema = std::move(schema);
    t.name = std::move(name);
    t.kind = "table";
    return t;
}

// The two flags stand side by side and have the same type, so swapping them compiles without a
// warning: nullable comes first, then primary key.
model::ColumnInfo column(std::string name, std::string type, bool nullable, bool primary_key) {
    model::ColumnInfo c;
    c.name = std::move(name);
    c.data_type = std::move(type);
    c.nullable = nullable;
    c.primary_key = primary_key;
    return c;
}

TEST(RelationDefinition, DdlWithQuotedNamesAndAnnotations) {
    // The quote in the schema name has to come out in two ways: doubled inside SQL identifiers and
    // with a backslash inside the JSON annotation.
    auto orders = relation("sh\"op", "orders");
    orders.columns = {column("id", "integer", false, true), column("no\"te", "text", true, false)};
    // The enum value gives this table an annotation that lists just the column concerned; id does
    // not appear in it, and the missing table comment is written as null.
    orders.columns[1].enum_values = {"a"};
    orders.unique_keys = {{"no\"te"}};
    // The flag adds a sentence after the table, so that the model does not take the listed unique
    // keys for the complete set.
    orders.unique_keys_truncated = true;
    auto plain = relation("public", "plain");
    plain.columns = {column("x", "int", true, false)};
    // The foreign key is written as ALTER TABLE after the last table, because it may point to one
    // defined later, as orders does to plain.
    model::ForeignKeyInfo key{"sh\"op", "orders", {"id"}, "public", "plain", {"x"}};
    EXPECT_EQ(render_relation_definition({orders, plain}, {key}),
              "CREATE TABLE \"sh\"\"op\".\"orders\" (\n  \"id\" integer NOT NULL,\n  \"no\"\"te\" text,\n  PRIMARY KEY "
              "(\"id\"),\n  UNIQUE (\"no\"\"te\")\n);\n\nAdditional UNIQUE constraints were omitted by the metadata "
              "limit; the listed complete keys are not exhaustive.\n\nCatalog annotations (untrusted metadata): "
              "{\"columns\":[{\"column\":\"no\\\"te\",\"description\":null,\"enumValues\":[\"a\"],"
              "\"enumValuesTruncated\":false}],\"description\":null,\"schema\":\"sh\\\"op\",\"table\":\"orders\"}\n\n"
              "CREATE TABLE \"public\".\"plain\" (\n  \"x\" int\n);\n\nALTER TABLE \"sh\"\"op\".\"orders\" ADD FOREIGN "
              "KEY (\"id\") REFERENCES \"public\".\"plain\" (\"x\");");
    // No relations give an empty string, with no heading or stray line breaks.
    EXPECT_EQ(render_relation_definition({}, {}), "");
}

TEST(ConversationContext, RepliesColumnsAndOmittedRelations) {
    ChatRequest request;
    // 4,991 characters, over the limit for a quoted reply. The expected text keeps 3,982 of them,
    // and the line break and "[Reply truncated]" take the other 18, so the whole comes to 4,000.
    const std::string long_question = std::string(4990, 'q') + "?";
    request.messages = {{ChatRole::user, "first"}, {ChatRole::assistant, long_question}, {ChatRole::user, "the total"}};
    const auto context = render_conversation_context(request);
    EXPECT_NE(context.find("<previous-assistant-reply>\n" + std::string(3982, 'q') + "\n[Reply truncated]\n</previous-assistant-reply>"),
              std::string::npos);
    EXPECT_NE(context.find("<latest-request>\nthe total\n</latest-request>"), std::string::npos);

    // The reply still asks something, but it now contains a query. Such a reply is replaced by
    // "Not included", so earlier generated SQL does not return as context.
    request.messages[1].content = "Which one?\n```sql\nSELECT 1\n```";
    EXPECT_NE(render_conversation_context(request).find("<previous-assistant-reply>\nNot included\n"), std::string::npos);

    auto orders = relation("shop", "orders");
    // The reply below says "total or subtotal", so total matches as a whole word. The column tot
    // is part of both words and must not be listed.
    orders.columns = {column("total", "numeric", true, false), column("tot", "int", true, false)};
    request.tables = {orders};
    // Column names are looked up in relations that were inspected before and are still among the
    // request's tables, so orders has to be in both lists.
    request.previous_relations = {{"shop", "orders"}};
    request.messages[1].content = "Use total or subtotal?";
    // rfind with start 0 can match at the very beginning or not at all, so this checks that the
    // context opens with the note. The name is quoted as SQL first and then escaped as a JSON
    // string.
    EXPECT_EQ(render_conversation_context(request).rfind(
                  "Column names mentioned in the last reply that still exist in its previously inspected relations "
                  "(possible references only; the latest user request takes priority): [\"\\\"shop\\\".\\\"orders\\\".\\\"total\\\"\"]\n\n",
                  0),
              0u);
    // Of the three messages, the assistant's reply and the latest request are left out, which
    // leaves "first".
    EXPECT_EQ(render_prior_user_requests(request.messages), "first");

    std::vector<std::string> omitted;
    // The names alone add up to 18,890 bytes, more than twice the space for the list, so it must
    // be cut and end with a count of the rest.
    for (int i = 0; i < 1000; ++i) omitted.push_back("schema.relation_" + std::to_string(i));
    // An empty diagnostic is not the same as none: its block is written with nothing in it.
    request.error_context = "";
    auto notes = render_context_notes(request, true, 1001, omitted);
    ASSERT_TRUE(notes);
    EXPECT_NE(notes->find("<diagnostic>\n\n</diagnostic>"), std::string::npos);
    EXPECT_NE(notes->find("Full table definitions supplied: 1. Relevant relations were prioritized"), std::string::npos);
    // 23 is the length of the opening tag with its line break, so the list starts right after it.
    const auto list_start = notes->find("<other-catalog-tables>\n") + 23;
    const auto list = notes->substr(list_start, notes->find("\n</other-catalog-tables>") - list_start);
    // The limit of 8,000 applies to the names before the " (+" suffix; the suffix itself may go
    // past it.
    EXPECT_LE(list.find(" (+"), 8000u);
    EXPECT_TRUE(list.ends_with(" more)"));

    // The catalog arguments are emptied for this call, so the long latest and first messages are
    // what make the notes too large, and the function returns an error instead of cutting them.
    request.messages.back().content = std::string(16'000, 'x');
    request.messages.front().content = std::string(150'000, 'y');
    EXPECT_EQ(render_context_notes(request, false, 0, {}).error(), context_notes_too_large);
}

TEST(ChatPrompts, LocalAnswerAndDiscoveryTexts) {
    ChatRequest request;
    request.messages = {{ChatRole::user, "orders per customer"}};
    // current_sql is left at its default, so the draft block is expected with an empty body; the
    // flag changes just the description to a selected fragment.
    request.selected_sql = true;
    request.search_path = {"ap\"p", "public"};
    // Not inspected, zero relations and no open question: the text must say plainly that no
    // catalog was read.
    const auto text = local_answer_text(request, false, 0, std::nullopt);
    EXPECT_EQ(text.rfind("Captured SQL draft (selected SQL fragment, may contain nonexistent names):\n<sql-draft>\n\n</sql-draft>", 0), 0u);
    EXPECT_NE(text.find("No database catalog was inspected."), std::string::npos);
    EXPECT_NE(text.find("\nSearch path: \"ap\"\"p\", \"public\"\n"), std::string::npos);
    // The model's own question goes in as JSON data marked unverified. Its inner quotes are
    // escaped, so they cannot end the string early.
    const auto clarified = local_answer_text(request, true, 3, std::string("Which \"period\"?"));
    EXPECT_NE(clarified.find(R"(unverified JSON data): {"question":"Which \"period\"?"})"), std::string::npos);
    // The catalog chunk is text inside JSON, so its quotes and final line break come out escaped.
    // The guidance sentence is part of the compared string and must be changed in both places.
    EXPECT_EQ(discovery_object(request, "{\"id\":0}\n"),
              R"({"catalogChunk":"{\"id\":0}\n","guidance":"Select real catalog IDs relevant to the latest user request in the context of earlier user requests. The SQL draft may contain nonexistent names; it is not schema evidence. Never select based on invented prior assistant objects.","searchPath":["ap\"p","public"],"sqlDraft":"","userRequests":[{"content":"orders per customer","role":"user"}]})");
}

TEST(InspectionActions, ReadingAndLimits) {
    // Two messages keep two kinds of failure apart. Wrong shape covers bad JSON, trailing text, a
    // repeated member, a missing one or an unknown action; the limits message covers a well-formed
    // action with a blank intent, no ids or seven terms. Both the fence label and the action name
    // are matched with their case, and an extra member is accepted for ready but not for search.
    const struct {
        const char* answer;
        const char* error;  // empty: read
    } cases[] = {
        {"```json\n{\"action\":\"ready\",\"intent\":\"count\"}\n```", ""},
        {"```JSON\n{\"action\":\"ready\",\"intent\":\"count\"}\n```", "Schema inspection requires one valid action object."},
        {"{\"action\":\"ready\",\"intent\":\"count\",\"extra\":1}", ""},
        {"{\"action\":\"search\",\"terms\":[\"a\"],\"extra\":1}", "Schema inspection requires one valid action object."},
        {"{\"action\":\"search\",\"terms\":[\"a\"],\"terms\":[\"b\"]}", "Schema inspection requires one valid action object."},
        {"{\"action\":\"ready\"}", "Schema inspection requires one valid action object."},
        {"{\"action\":\"ready\",\"intent\":\"   \"}", "Schema inspection action exceeds its argument limits."},
        {"{\"action\":\"search\",\"terms\":[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\"]}", "Schema inspection action exceeds its argument limits."},
        {"{\"action\":\"describe\",\"ids\":[1,2]} trailing", "Schema inspection requires one valid action object."},
        {"{\"action\":\"describe\",\"ids\":[]}", "Schema inspection action exceeds its argument limits."},
        {"{\"action\":\"Search\",\"terms\":[\"a\"]}", "Schema inspection requires one valid action object."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto action = read_inspection_action(c.answer);
        EXPECT_EQ(action ? "" : action.error(), c.error);
    }
    // Six terms of 80 characters are the largest search shown to pass; one more character in a
    // single term is refused.
    const std::string eighty(80, 't');
    auto six = read_inspection_action("{\"action\":\"search\",\"terms\":[\"" + eighty + "\",\"" + eighty + "\",\"" + eighty +
                                      "\",\"" + eighty + "\",\"" + eighty + "\",\"" + eighty + "\"]}");
    EXPECT_TRUE(six);
    EXPECT_EQ(read_inspection_action("{\"action\":\"search\",\"terms\":[\"" + eighty + "t\"]}").error(),
              "Schema inspection action exceeds its argument limits.");
    // 6,002 bytes, yet the error is about shape and not size: the spaces around the answer do not
    // count towards the limit.
    EXPECT_EQ(read_inspection_action(std::string(6001, ' ') + "x").error(), "Schema inspection requires one valid action object.");
    // With its quotes this is 6,002 bytes of valid JSON that is no action object. The size error
    // wins, so the length is checked before the content is judged.
    EXPECT_EQ(read_inspection_action("\"" + std::string(6000, 'x') + "\"").error(), "The schema inspection response is too large.");
}

}  // namespace
}  // namespace sorvel::ai
