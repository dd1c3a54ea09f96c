/*
 * Translates a paged result's sort and filters from column positions to column names and back.
 * describe_result writes the names; the two map functions look them up among the columns they are
 * given, so a saved entry still finds its column after the positions have shifted.
 */
#include "grid/restore_spec.hpp"

#include <algorithm>

namespace sorvel::grid {
namespace {

// Exact comparison; the first match wins.
std::optional<std::uint64_t> position_of(std::string_view name, std::span<const ColumnDetail> columns) {
    auto found = std::find_if(columns.begin(), columns.end(), [&](const ColumnDetail& c) { return c.name == name; });
    if (found == columns.end()) return std::nullopt;
    return static_cast<std::uint64_t>(found - columns.begin());
}

}  // namespace

std::expected<model::GridRestoreSpec, std::string> describe_result(const RetainedResult& result) {
    if (!result.page) return std::unexpected(std::string(not_paged_sentence));
    if (!result.bound_sql) return std::unexpected(std::string(query_unavailable_sentence));
    const auto& page = *result.page;
    // A position past the end gives an empty name instead of reading out of range.
    auto name_of = [&](std::uint64_t column) {
        return column < result.column_details.size() ? result.column_details[column].name : std::string();
    };
    model::GridRestoreSpec spec;
    spec.sql = result.sql;
    spec.bound_sql = *result.bound_sql;
    spec.search_path = result.search_path;
    spec.offset = page.offset;
    spec.limit = page.limit;
    for (const auto& entry : page.sort) spec.sort.push_back({name_of(entry.column), entry.direction});
    for (const auto& filter : page.filters) {
        spec.filters.push_back({name_of(filter.column), filter.op, filter.value, filter.upper});
    }
    return spec;
}

std::expected<std::vector<grid::GridSort>, std::string> map_restore_sort(std::span<const model::GridRestoreSort> saved,
                                                                              std::span<const ColumnDetail> columns) {
    std::vector<grid::GridSort> sort;
    for (const auto& entry : saved) {
        auto position = position_of(entry.column, columns);
        // One missing column fails the whole list, since dropping the entry would silently change
        // the row order. A sort saved on "b" maps to 2 when the columns are now a, c, b.
        if (!position) return std::unexpected(std::string(sort_column_gone_sentence));
        sort.push_back({*position, entry.direction});
    }
    return sort;
}

std::expected<std::vector<grid::GridFilter>, std::string> map_restore_filters(
    std::span<const model::GridRestoreFilter> saved, std::span<const ColumnDetail> columns) {
    std::vector<grid::GridFilter> filters;
    for (const auto& entry : saved) {
        auto position = position_of(entry.column, columns);
        // Skipping the entry instead would show rows that the saved filter had excluded.
        if (!position) return std::unexpected(std::string(filter_column_gone_sentence));
        filters.push_back({*position, entry.operator_, entry.value, entry.upper});
    }
    return filters;
}

}  // namespace sorvel::grid
