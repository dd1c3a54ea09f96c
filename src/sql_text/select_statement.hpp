#pragma once

// Checks built directly on the token scan: the plain single-table SELECT and
// the column names it is matched against.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {

// Exactly one plain single-table SELECT: pageable, inspectable, restorable.
bool analyze_select_statement(const ScannedText& scanned);

// Whether a scanner token denotes the column `name` under PostgreSQL's
// identifier rules (quoted: exact; unquoted: ASCII folded to lower case).
bool identifier_matches(std::string_view token, std::string_view name);

}  // namespace sorvel::sql_text
