/*
 * Turns a retained result and a requested sort and filter into page, export and count statements
 * that all select from the same wrapped subquery. The subquery's columns are renamed by position,
 * so select lists, filters and sorting go through reference() and do not depend on the columns'
 * own names. build_page_sql settles the order, then the WHERE clause with its parameters, and
 * joins the pieces. The three texts embed the same filter text, which is why one parameter list
 * serves them all.
 */
#include "grid/page_sql.hpp"

#include <algorithm>
#include <string>

#include "sql_text/select_statement.hpp"

namespace sorvel::grid {
namespace {

// Numbering by position keeps two output columns with the same name apart.
std::string alias(std::size_t position) { return "\"__sorvel_" + std::to_string(position) + "\""; }

std::string reference(std::size_t position) { return "sorvel_source." + alias(position); }

// p is the finished placeholder for $n with its casts; n is passed as well for the operators that
// need a different cast or a second placeholder. With n = 3 and cast type int4, between ends in
// $3::pg_catalog.text::int4 AND $4::pg_catalog.text::int4.
std::string condition(grid::GridFilterOperator op, const std::string& c, const std::string& p, std::size_t n,
                      const std::string& cast_type) {
    switch (op) {
        case grid::GridFilterOperator::eq: return c + " = " + p;
        case grid::GridFilterOperator::neq: return c + " <> " + p;
        // Compares as text, so the value need not be valid for the column's type. strpos looks for
        // the literal string, so % and _ are not wildcards.
        case grid::GridFilterOperator::contains:
            return "pg_catalog.strpos(" + c + "::pg_catalog.text, $" + std::to_string(n) + "::pg_catalog.text) > 0";
        case grid::GridFilterOperator::gt: return c + " > " + p;
        case grid::GridFilterOperator::gte: return c + " >= " + p;
        case grid::GridFilterOperator::lt: return c + " < " + p;
        case grid::GridFilterOperator::lte: return c + " <= " + p;
        case grid::GridFilterOperator::between:
            return c + " BETWEEN " + p + " AND $" + std::to_string(n + 1) + "::pg_catalog.text::" + cast_type;
        case grid::GridFilterOperator::is_null: return c + " IS NULL";
        case grid::GridFilterOperator::is_not_null: return c + " IS NOT NULL";
    }
    return {};
}

}  // namespace

std::expected<FilterClause, std::string> build_filter_clause(std::span<const grid::ColumnDetail> columns,
                                                             std::span<const grid::GridFilter> filters) {
    if (filters.size() > max_filters) return std::unexpected(std::string(too_many_filters_sentence));
    FilterClause clause;
    std::vector<std::string> conditions;
    for (const auto& filter : filters) {
        // Counts parameters, not filters: after a between that used $1 and $2 the next filter
        // starts at $3, and a filter without a value takes no number.
        const std::size_t n = clause.parameters.size() + 1;
        if (filter.column >= columns.size()) return std::unexpected(std::string(filter_column_sentence));
        // Has to come before the between case below, which reads filter.upper without a test of
        // its own.
        if (!grid::filter_arguments_valid(filter.op, filter.value, filter.upper)) {
            return std::unexpected(std::string(filter_values_sentence));
        }
        const auto position = static_cast<std::size_t>(filter.column);
        const auto& cast_type = columns[position].cast_type;
        const std::string c = reference(position);
        // The inner cast makes the parameter itself text; the server then converts that text to
        // the column's type.
        const std::string p = "$" + std::to_string(n) + "::pg_catalog.text::" + cast_type;
        if (filter.value) clause.parameters.push_back(*filter.value);
        conditions.push_back(condition(filter.op, c, p, n, cast_type));
        if (filter.op == grid::GridFilterOperator::between) clause.parameters.push_back(*filter.upper);
    }
    for (std::size_t i = 0; i < conditions.size(); ++i) clause.text += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    return clause;
}

std::string build_display_columns(std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        const auto r = reference(i);
        if (i > 0) list += ", ";
        // format would turn NULL into an empty string, hence the CASE. Unlike IS NULL, this test
        // is not true for a composite value whose fields are all NULL.
        list += "CASE WHEN " + r + " IS NOT DISTINCT FROM NULL THEN NULL ELSE pg_catalog.format('%s', " + r + ") END";
    }
    return list;
}

std::string build_plain_columns(std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i == 0 ? "" : ", ") + reference(i);
    return list;
}

std::expected<PageSql, std::string> build_page_sql(const grid::RetainedResult& result, const ResultPage& request) {
    const auto& columns = result.column_details;
    std::vector<std::string> order;
    std::vector<std::size_t> sorted;
    auto entry = [](std::size_t position, grid::SortDirection direction) {
        return direction == grid::SortDirection::desc ? reference(position) + " DESC NULLS FIRST"
                                                : reference(position) + " ASC NULLS LAST";
    };
    for (const auto& sort : request.sort) {
        const auto position = static_cast<std::size_t>(sort.column);
        order.push_back(entry(position, sort.direction));
        sorted.push_back(position);
    }
    // Key columns not yet sorted on are appended as tie-breakers, so rows with equal sort values
    // keep one order from page to page. Sorting on column 2 with key column 0 orders by 2, then 0.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].primary_key && std::find(sorted.begin(), sorted.end(), i) == sorted.end()) {
            order.push_back(entry(i, grid::SortDirection::asc));
        }
    }
    std::string aliases;
    for (std::size_t i = 0; i < columns.size(); ++i) aliases += (i == 0 ? "" : ", ") + alias(i);
    const std::string& statement = result.bound_sql ? *result.bound_sql : result.sql;
    // The newline ends a trailing -- comment in the statement, which would otherwise swallow the
    // closing parenthesis.
    const std::string source = "(" + statement + "\n) AS sorvel_source(" + aliases + ")";

    auto filter = build_filter_clause(columns, request.filters);
    if (!filter) return std::unexpected(filter.error());
    std::string ordering;
    for (std::size_t i = 0; i < order.size(); ++i) ordering += (i == 0 ? "" : ", ") + order[i];

    PageSql sql;
    sql.page_query = "SELECT " + build_display_columns(columns.size()) + " FROM " + source + filter->text +
                     " ORDER BY " + ordering;
    sql.export_query = "SELECT " + build_plain_columns(columns.size()) + " FROM " + source + filter->text + " ORDER BY " + ordering;
    sql.count_query = "SELECT pg_catalog.count(*) FROM " + source + filter->text;
    sql.search_path = result.search_path;
    sql.column_labels = result.column_names;
    sql.parameters = std::move(filter->parameters);
    return sql;
}

}  // namespace sorvel::grid
