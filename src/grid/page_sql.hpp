#pragma once

// The SQL of a server-side page: the result's own statement wrapped as the
// subquery sorvel_source, sorted, filtered and counted by PostgreSQL. Values
// travel as parameters; the texts hold only generated aliases, catalog type
// names and the recorded statement.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grid/retained_results.hpp"
#include "grid/grid_types.hpp"
#include "grid/results.hpp"

namespace sorvel::grid {

inline constexpr std::size_t max_filters = 64;
inline constexpr std::string_view too_many_filters_sentence = "Use at most 64 column filters.";
inline constexpr std::string_view filter_column_sentence = "Choose a filter column from this result.";
inline constexpr std::string_view filter_values_sentence = "Enter valid filter values (at most 64 KiB each).";

struct FilterClause {
    std::string text;  // empty, or " WHERE ..."
    std::vector<std::string> parameters;
};

struct PageSql {
    std::string page_query;  // without LIMIT and OFFSET
    std::string export_query;  // the same rows and order with each column as itself: the text protocol gives its text form
    std::string count_query;
    std::string search_path;
    std::vector<std::string> column_labels;
    std::vector<std::string> parameters;
};

std::expected<FilterClause, std::string> build_filter_clause(std::span<const grid::ColumnDetail> columns,
                                                             std::span<const grid::GridFilter> filters);
std::string build_display_columns(std::size_t count);
// The aliased columns themselves, for reads whose values arrive in text form anyway.
std::string build_plain_columns(std::size_t count);
std::expected<PageSql, std::string> build_page_sql(const grid::RetainedResult& result, const ResultPage& request);

}  // namespace sorvel::grid
