#pragma once

// Rewrites a plain single-table SELECT to name its table fully qualified,
// for server paging and restores.

#include <expected>
#include <string>
#include <string_view>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {

inline constexpr std::string_view no_pageable_table = "This result does not have a pageable table.";
inline constexpr std::string_view pageable_table_missing = "The pageable table reference is missing.";
inline constexpr std::string_view pageable_table_invalid = "The pageable table reference is invalid.";

// The text with its table reference replaced by `replacement` and its
// terminating ";" removed, or one of the sentences above.
std::expected<std::string, std::string> bind_pageable_table(const ScannedText& scanned, std::string_view replacement);

}  // namespace sorvel::sql_text
