#pragma once

// A paged result's self-contained description (GridRestoreSpec) and the way
// back: sort and filter columns named by table column name, found again by
// name in the re-planned result.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grid/retained_results.hpp"
#include "model/grid_restore.hpp"

namespace sorvel::grid {

inline constexpr std::string_view not_paged_sentence =
    "This result requires running its original query again after restart.";
inline constexpr std::string_view query_unavailable_sentence = "The original result query is unavailable.";
inline constexpr std::string_view sort_column_gone_sentence =
    "A saved sort column no longer exists. Run the original query again.";
inline constexpr std::string_view filter_column_gone_sentence =
    "A saved filter column no longer exists. Run the original query again.";

// The spec of a retained result's current page (not yet checked for restorability).
std::expected<model::GridRestoreSpec, std::string> describe_result(const RetainedResult& result);

std::expected<std::vector<grid::GridSort>, std::string> map_restore_sort(std::span<const model::GridRestoreSort> saved,
                                                                              std::span<const ColumnDetail> columns);
std::expected<std::vector<grid::GridFilter>, std::string> map_restore_filters(
    std::span<const model::GridRestoreFilter> saved, std::span<const ColumnDetail> columns);

}  // namespace sorvel::grid
