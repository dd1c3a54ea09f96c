#pragma once

// The Unicode rules the SQL scanner needs, answered by ICU.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::sql_text::unicode {

// The text as code points, or nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t c);

// The White_Space property.
bool is_white_space(char32_t c);

// Alphabetic or numeric (general category N*), or the underscore.
bool is_word_start(char32_t c);

// A word start character or the dollar sign.
bool is_word_continuation(char32_t c);

// The default full upper-case mapping (a sharp s becomes "SS"), locale-independent.
std::string to_upper(std::string_view utf8);

// The default full lower-case mapping, locale-independent.
std::string to_lower(std::string_view utf8);

}  // namespace sorvel::sql_text::unicode
