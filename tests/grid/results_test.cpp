/*
 * Pins the JSON form of query results and the rules for unique row keys and data size. The JSON
 * tests fill a record, pass it through reply_text and compare the whole string, so member order,
 * omitted members and number format all count. The remaining tests call their functions on small
 * hand-made rows.
 */
#include <gtest/gtest.h>

#include "grid/results.hpp"

namespace sorvel::grid {
namespace {

// The reply's text as the interface receives it (the reply value written
// out); the record's text form is the same.
std::string reply_text(const QueryResult& result) {
    const auto text = model::write_json_value(result).dump();
    // The two writers must agree byte for byte, so each test that calls this helper checks both.
    EXPECT_EQ(model::write_json(result, model::JsonStyle::compact), text);
    return text;
}

// Unset optional members leave no key at all, while a null cell is written as null because its
// place in the row matters.
TEST(QueryResultJson, MinimalStatementLeavesOptionalMembersOut) {
    QueryResult result;
    StatementResult s;
    s.command = "SELECT";
    s.columns = {{"id", 0}, {"name", 0}};
    // The first row holds a null and the second an empty text; they must come out as null and "",
    // not alike.
    s.rows = {{DisplayValue("1"), std::nullopt}, {DisplayValue("2"), DisplayValue("")}};
    s.row_count = 2;
    result.statements.push_back(s);
    result.duration_ms = 1.5;
    result.notices = {"note"};
    EXPECT_EQ(reply_text(result),
              R"({"statements":[{"command":"SELECT","columns":[{"name":"id","dataTypeId":0},{"name":"name","dataTypeId":0}],)"
              R"("rows":[["1",null],["2",""]],"rowCount":2,"truncated":false}],"durationMs":1.5,"notices":["note"]})");
}

TEST(QueryResultJson, FullStatementInWriterOrder) {
    StatementResult s;
    s.command = "SELECT";
    s.row_count = 10;
    s.truncated = true;
    ResultEditInfo edit;
    edit.token = "t1";
    edit.result_id = "r1";
    edit.schema = "public";
    edit.table = "items";
    // The four flags are nullable, hasDefault, generated and primaryKey in that order, so this row
    // reads as a non-null key column with a default.
    edit.columns.push_back({"id", false, true, false, true, "integer", std::nullopt, {}});
    // Only this column has an array delimiter and only the next has enum values; the others must
    // leave those keys out.
    edit.columns.push_back({"tags", true, false, false, false, "text[]", ",", {}});
    edit.columns.push_back({"mood", true, false, false, false, "mood", std::nullopt, {"sad", "ok"}});
    s.edit = edit;
    s.read_only_reason = "why";
    // Unlike other optional members, a filter's value and upper are written as null when unset, as
    // the isNull filter shows.
    ResultPage page{"p1", 0, 500, 10, false, {{2, grid::SortDirection::desc}},
                    {{1, grid::GridFilterOperator::is_null, std::nullopt, std::nullopt},
                     {0, grid::GridFilterOperator::between, "1", "5"}}};
    s.page = page;
    s.paging_unavailable_reason = "no paging";
    s.export_token = "e1";
    s.export_unavailable_reason = "no export";
    // A whole number of milliseconds still keeps its decimal point: 0 is written as 0.0.
    QueryResult result{{s}, 0, {}};
    EXPECT_EQ(
        reply_text(result),
        R"({"statements":[{"command":"SELECT","columns":[],"rows":[],"rowCount":10,"truncated":true,)"
        R"("edit":{"token":"t1","resultId":"r1","schema":"public","table":"items","columns":[)"
        R"({"name":"id","nullable":false,"hasDefault":true,"generated":false,"primaryKey":true,"dataType":"integer"},)"
        R"({"name":"tags","nullable":true,"hasDefault":false,"generated":false,"primaryKey":false,"dataType":"text[]","arrayDelimiter":","},)"
        R"({"name":"mood","nullable":true,"hasDefault":false,"generated":false,"primaryKey":false,"dataType":"mood","enumValues":["sad","ok"]}]},)"
        R"("readOnlyReason":"why","page":{"token":"p1","offset":0,"limit":500,"totalRows":10,"hasNext":false,)"
        R"("sort":[{"column":2,"direction":"desc"}],"filters":[{"column":1,"operator":"isNull","value":null,"upper":null},)"
        R"({"column":0,"operator":"between","value":"1","upper":"5"}]},"pagingUnavailableReason":"no paging",)"
        R"("exportToken":"e1","exportUnavailableReason":"no export"}],"durationMs":0.0,"notices":[]})");
}

// The edit info in the previous test leaves read_only unset and shows no readOnly key; here it is
// true and comes first.
TEST(QueryResultJson, ReadOnlyWrittenOnlyWhenTrueAndTextsAsUtf8) {
    ResultEditInfo edit;
    edit.read_only = true;
    EXPECT_EQ(model::write_json_value(edit).dump(), R"({"readOnly":true,"token":"","resultId":"","schema":"","table":"","columns":[]})");
    // The two UTF-8 bytes of the accented letter pass through unescaped, while the quotes and the
    // newline are escaped.
    QueryResult result{{}, 0.25, {"caf\xc3\xa9 \"q\"\n"}};
    EXPECT_EQ(reply_text(result), "{\"statements\":[],\"durationMs\":0.25,\"notices\":[\"caf\xc3\xa9 \\\"q\\\"\\n\"]}");
}

TEST(UniqueKeys, Rules) {
    const std::vector<KeyColumn> columns{{true}, {false}};
    auto row = [](DisplayValue a, DisplayValue b) { return DisplayRow{std::move(a), std::move(b)}; };
    EXPECT_TRUE(rows_have_unique_keys(columns, std::vector<DisplayRow>{}));
    // Only the first column is a key, so the repeated "x" in the second does no harm.
    EXPECT_TRUE(rows_have_unique_keys(columns, std::vector{row("1", "x"), row("2", "x")}));
    EXPECT_FALSE(rows_have_unique_keys(columns, std::vector{row("1", "x"), row("1", "y")}));
    // A null key cannot identify a row, even when the row is the only one.
    EXPECT_FALSE(rows_have_unique_keys(columns, std::vector<DisplayRow>{row(std::nullopt, "x")}));
    // The key cell is present, but a row with fewer cells than columns is refused.
    EXPECT_FALSE(rows_have_unique_keys(columns, std::vector<DisplayRow>{{DisplayValue("1")}}));
    const std::vector<KeyColumn> no_key{{false}};
    // Without a key column a single row still counts as unique. Two rows do not, even though their
    // values differ.
    EXPECT_TRUE(rows_have_unique_keys(no_key, std::vector<DisplayRow>{{DisplayValue("a")}}));
    EXPECT_FALSE(rows_have_unique_keys(no_key, std::vector<DisplayRow>{{DisplayValue("a")}, {DisplayValue("b")}}));
}

TEST(CellDataSize, CountsTextAndNulls) {
    // Text counts by its length, 3 for "abc" and 0 for the empty text, so the null accounts for
    // the other 4.
    EXPECT_EQ(cell_data_size(std::vector<DisplayRow>{{DisplayValue("abc"), std::nullopt}, {DisplayValue("")}}), 7u);
}

}  // namespace
}  // namespace sorvel::grid
