/*
 * Describes a page by its SQL, search path, offset and limit, together with the sort and filter
 * entries that apply to it. The enumerations travel as text through the name tables further down,
 * and the forms declared at the end connect the records to the JSON readers and writers.
 */
#pragma once

// How one page of a grid result is produced again once the result is gone.
// Columns are named; the readers check nothing beyond the JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json_form.hpp"

namespace sorvel::model {

// The numeric value of each enumerator indexes the name table below, so a new operator needs its
// name at the same position in both lists.
enum class GridFilterOperator { eq, neq, contains, gt, gte, lt, lte, between, is_null, is_not_null };
enum class SortDirection { asc, desc };

struct GridRestoreSort {
    std::string column;
    SortDirection direction = SortDirection::asc;

    bool operator==(const GridRestoreSort&) const = default;
};

struct GridRestoreFilter {
    std::string column;
    GridFilterOperator operator_ = GridFilterOperator::eq;
    std::optional<std::string> value;
    std::optional<std::string> upper;  // the upper bound of "between"

    bool operator==(const GridRestoreFilter&) const = default;
};

struct GridRestoreSpec {
    std::string sql;
    std::string bound_sql;
    std::string search_path;
    std::uint64_t offset = 0;
    std::uint32_t limit = 0;
    std::vector<GridRestoreSort> sort;
    std::vector<GridRestoreFilter> filters;

    bool operator==(const GridRestoreSpec&) const = default;
    static ReadResult<GridRestoreSpec> from_arg(const Json& value);
};

template <>
struct EnumNames<GridFilterOperator> {
    // Position decides the meaning: is_null has value 8 and is written as names[8], "isNull".
    static constexpr std::array<std::string_view, 10> names{
        "eq", "neq", "contains", "gt", "gte", "lt", "lte", "between", "isNull", "isNotNull"};
};
template <>
struct EnumNames<SortDirection> {
    static constexpr std::array<std::string_view, 2> names{"asc", "desc"};
};
template <>
struct Form<GridRestoreSort> : RecordForm<GridRestoreSort> {};
// Extern keeps including files from instantiating the form themselves; they link to the one in the
// source file.
extern template struct RecordForm<GridRestoreSort>;
template <>
struct Form<GridRestoreFilter> : RecordForm<GridRestoreFilter> {};
extern template struct RecordForm<GridRestoreFilter>;
template <>
struct Form<GridRestoreSpec> : RecordForm<GridRestoreSpec> {};
extern template struct RecordForm<GridRestoreSpec>;

}  // namespace sorvel::model
