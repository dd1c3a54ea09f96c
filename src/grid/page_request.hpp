#pragma once

// The check of a request for another page of a server-paged result: page
// size and offset, sort columns, and the filters, which must also build.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grid/retained_results.hpp"

namespace sorvel::grid {

inline constexpr std::uint32_t max_page_limit = 5000;
inline constexpr std::uint64_t max_page_offset = 1'000'000'000;

inline constexpr std::string_view page_size_sentence =
    "Page size must be between 1 and 5000 rows and offset at most 1000000000.";
inline constexpr std::string_view sort_columns_sentence = "Choose each sort column from this result at most once.";
inline constexpr std::string_view no_server_paging_sentence = "This result does not support server paging.";

// The page request, or the refusal. `filters` absent keeps the current page's filters.
std::expected<ResultPage, std::string> validate_page_request(const RetainedResult& result, std::uint64_t offset,
                                                             std::uint32_t limit, std::span<const grid::GridSort> sort,
                                                             const std::optional<std::vector<grid::GridFilter>>& filters);

}  // namespace sorvel::grid
