#pragma once

// Small rules of SQL text files: the UTF-8 byte-order mark that is accepted
// on reading and never written, and line-end folding for the baseline check.

#include <string>
#include <string_view>

namespace sorvel::project_sql {

inline constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// The text without a leading byte-order mark.
std::string_view without_byte_order_mark(std::string_view text);
void strip_byte_order_mark(std::string& text);

// CRLF to LF, then every remaining CR to LF.
std::string fold_line_ends(std::string_view text);

}  // namespace sorvel::project_sql
