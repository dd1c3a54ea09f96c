#pragma once

// Checks built directly on the token scan: the plain single-table SELECT,
// filter arguments, and the names of a saved restore recipe.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sql_text/grid_types.hpp"
#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {

inline constexpr std::size_t max_filter_text_bytes = 65'536;
inline constexpr std::size_t max_restore_column_name_bytes = 512;

// Exactly one plain single-table SELECT: pageable, inspectable, restorable.
bool analyze_select_statement(const ScannedText& scanned);

bool filter_arguments_valid(GridFilterOperator op, const std::optional<std::string>& value,
                            const std::optional<std::string>& upper);

// True when some filter is invalid.
bool check_restore_names(std::span<const GridRestoreFilter> filters);

// True when some sort entry is invalid or repeats an earlier column.
bool check_restore_columns(std::span<const GridRestoreSort> sorts);

// Whether a scanner token denotes the column `name` under PostgreSQL's
// identifier rules (quoted: exact; unquoted: ASCII folded to lower case).
bool identifier_matches(std::string_view token, std::string_view name);

}  // namespace sorvel::sql_text
