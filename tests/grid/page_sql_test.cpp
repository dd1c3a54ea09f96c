/*
 * Checks the SQL text built from a retained result and a page request, without running it on a
 * server. One two-column fixture feeds the tests, which vary the request or the filters and
 * compare the query, its parameters or the refusal sentence.
 */
#include <gtest/gtest.h>

#include "grid/page_sql.hpp"

namespace sorvel::grid {
namespace {

// sql and bound_sql differ on purpose, so a test can tell which of them was wrapped. Both end in a
// line comment, which makes the wrapping harder.
grid::RetainedResult paged_result() {
    grid::RetainedResult r;
    r.sql = "SELECT * FROM t -- note";
    r.bound_sql = "SELECT * FROM \"public\".\"t\" -- note";
    r.search_path = "\"public\"";
    r.column_names = {"id", "name"};
    grid::ColumnDetail id;
    id.name = "id";
    id.primary_key = true;
    id.cast_type = "\"pg_catalog\".\"int4\"";
    grid::ColumnDetail name;
    name.name = "name";
    name.cast_type = "\"pg_catalog\".\"text\"";
    r.column_details = {id, name};
    return r;
}

TEST(PageSql, OrdersByKeyAndWrapsTheBoundStatement) {
    ResultPage request;
    auto sql = build_page_sql(paged_result(), request);
    ASSERT_TRUE(sql);
    // The newline before the closing parenthesis ends the "-- note" comment; without it the
    // parenthesis and the alias would be commented out. Columns are renamed by position, so the
    // outer query never depends on the source's own names.
    const std::string source =
        "(SELECT * FROM \"public\".\"t\" -- note\n) AS sorvel_source(\"__sorvel_0\", \"__sorvel_1\")";
    EXPECT_EQ(sql->page_query,
              "SELECT CASE WHEN sorvel_source.\"__sorvel_0\" IS NOT DISTINCT FROM NULL THEN NULL ELSE "
              "pg_catalog.format('%s', sorvel_source.\"__sorvel_0\") END, CASE WHEN sorvel_source.\"__sorvel_1\" IS "
              "NOT DISTINCT FROM NULL THEN NULL ELSE pg_catalog.format('%s', sorvel_source.\"__sorvel_1\") END FROM " +
                  source + " ORDER BY sorvel_source.\"__sorvel_0\" ASC NULLS LAST");
    EXPECT_EQ(sql->count_query, "SELECT pg_catalog.count(*) FROM " + source);
    EXPECT_TRUE(sql->parameters.empty());
    EXPECT_EQ(sql->column_labels, (std::vector<std::string>{"id", "name"}));
}

TEST(PageSql, SortsThenKeyAndFiltersAsParameters) {
    ResultPage request;
    // Sorting on name alone leaves rows with equal names in no fixed order. The key column is
    // therefore added last, so that pages neither repeat nor skip such rows.
    request.sort = {{1, grid::SortDirection::desc}};
    // "%" is matched as a plain character: strpos knows no wildcards, unlike LIKE.
    request.filters = {{1, grid::GridFilterOperator::contains, "%", std::nullopt},
                       {0, grid::GridFilterOperator::between, "1", "9"},
                       {1, grid::GridFilterOperator::is_null, std::nullopt, std::nullopt}};
    auto sql = build_page_sql(paged_result(), request);
    ASSERT_TRUE(sql);
    // The bounds are cast from text to the column's own type, so int4 values compare as numbers;
    // as text, "10" would sort before "9".
    EXPECT_TRUE(sql->page_query.ends_with(
        " WHERE pg_catalog.strpos(sorvel_source.\"__sorvel_1\"::pg_catalog.text, $1::pg_catalog.text) > 0 AND "
        "sorvel_source.\"__sorvel_0\" BETWEEN $2::pg_catalog.text::\"pg_catalog\".\"int4\" AND "
        "$3::pg_catalog.text::\"pg_catalog\".\"int4\" AND sorvel_source.\"__sorvel_1\" IS NULL ORDER BY "
        "sorvel_source.\"__sorvel_1\" DESC NULLS FIRST, sorvel_source.\"__sorvel_0\" ASC NULLS LAST"))
        << sql->page_query;
    // Values are numbered in filter order: contains takes $1, between $2 and $3, and is_null none.
    EXPECT_EQ(sql->parameters, (std::vector<std::string>{"%", "1", "9"}));
}

TEST(FilterClause, Refusals) {
    const auto columns = paged_result().column_details;
    // Each of the 65 filters is valid alone, so only their number can be refused.
    std::vector<grid::GridFilter> many(65, grid::GridFilter{0, grid::GridFilterOperator::is_null, std::nullopt, std::nullopt});
    EXPECT_EQ(build_filter_clause(columns, many).error(), too_many_filters_sentence);
    // The fixture has columns 0 and 1, so 2 is the first index out of range.
    const grid::GridFilter out_of_range{2, grid::GridFilterOperator::eq, "1", std::nullopt};
    EXPECT_EQ(build_filter_clause(columns, std::span(&out_of_range, 1)).error(), filter_column_sentence);
    const grid::GridFilter with_upper{0, grid::GridFilterOperator::eq, "1", "2"};
    EXPECT_EQ(build_filter_clause(columns, std::span(&with_upper, 1)).error(), filter_values_sentence);
    const grid::GridFilter exact{0, grid::GridFilterOperator::eq, std::string(65'536, '1'), std::nullopt};
    EXPECT_TRUE(build_filter_clause(columns, std::span(&exact, 1)));
}

}  // namespace
}  // namespace sorvel::grid
