#pragma once

// Sorts and filters of a server-paged result, by column position (the live
// grid) or by table column name (the saved restore form, a workspace record).
// The live forms are also command arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/grid_restore.hpp"

namespace sorvel::sql_text {

using SortDirection = model::SortDirection;
using GridFilterOperator = model::GridFilterOperator;
using GridRestoreSort = model::GridRestoreSort;
using GridRestoreFilter = model::GridRestoreFilter;

std::string_view sort_direction_name(SortDirection direction);
std::string_view filter_operator_name(GridFilterOperator op);

struct GridSort {
    std::uint64_t column = 0;
    SortDirection direction = SortDirection::asc;

    bool operator==(const GridSort&) const = default;
    static model::ReadResult<GridSort> from_arg(const model::Json& value);
};

struct GridFilter {
    std::uint64_t column = 0;
    GridFilterOperator op = GridFilterOperator::eq;
    std::optional<std::string> value;
    std::optional<std::string> upper;

    bool operator==(const GridFilter&) const = default;
    static model::ReadResult<GridFilter> from_arg(const model::Json& value);
};

}  // namespace sorvel::sql_text
