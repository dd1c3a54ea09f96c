#pragma once

// Sorts and filters of a server-paged result, by column position (the live
// grid) or by table column name (the saved restore form, a workspace record),
// and their checks. The live forms are also command arguments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/grid_restore.hpp"

namespace sorvel::grid {

using SortDirection = model::SortDirection;
using GridFilterOperator = model::GridFilterOperator;
using GridRestoreSort = model::GridRestoreSort;
using GridRestoreFilter = model::GridRestoreFilter;

std::string_view sort_direction_name(SortDirection direction);
std::string_view filter_operator_name(GridFilterOperator op);

inline constexpr std::size_t max_filter_text_bytes = 65'536;
inline constexpr std::size_t max_restore_column_name_bytes = 512;

bool filter_arguments_valid(GridFilterOperator op, const std::optional<std::string>& value,
                            const std::optional<std::string>& upper);

// True when some filter is invalid.
bool check_restore_names(std::span<const GridRestoreFilter> filters);

// True when some sort entry is invalid or repeats an earlier column.
bool check_restore_columns(std::span<const GridRestoreSort> sorts);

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

}  // namespace sorvel::grid

namespace sorvel::model {

template <>
struct Form<grid::GridSort> : RecordForm<grid::GridSort> {};
extern template struct RecordForm<grid::GridSort>;
template <>
struct Form<grid::GridFilter> : RecordForm<grid::GridFilter> {};
extern template struct RecordForm<grid::GridFilter>;

}  // namespace sorvel::model
