#pragma once

// Sorts and filters of a server-paged result, by column position (the live
// grid) or by table column name (the saved restore form).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::sql_text {

enum class SortDirection { asc, desc };

enum class GridFilterOperator { eq, neq, contains, gt, gte, lt, lte, between, is_null, is_not_null };

std::string_view sort_direction_name(SortDirection direction);
std::string_view filter_operator_name(GridFilterOperator op);

struct GridSort {
    std::uint64_t column = 0;
    SortDirection direction = SortDirection::asc;
};

struct GridFilter {
    std::uint64_t column = 0;
    GridFilterOperator op = GridFilterOperator::eq;
    std::optional<std::string> value;
    std::optional<std::string> upper;
};

struct GridRestoreSort {
    std::string column;
    SortDirection direction = SortDirection::asc;
};

struct GridRestoreFilter {
    std::string column;
    GridFilterOperator op = GridFilterOperator::eq;
    std::optional<std::string> value;
    std::optional<std::string> upper;
};

}  // namespace sorvel::sql_text
