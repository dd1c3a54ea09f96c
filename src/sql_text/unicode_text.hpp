#pragma once

// The Unicode rules the SQL scanner needs beyond UTF-8 itself, answered by ICU.

#include <string>
#include <string_view>

namespace sorvel::sql_text::unicode {

// Alphabetic or numeric (general category N*), or the underscore.
bool is_word_start(char32_t c);

// Alphabetic or numeric: a word start character other than the underscore.
bool is_letter_or_digit(char32_t c);

// The Alphabetic property.
bool is_letter(char32_t c);

// A word start character or the dollar sign.
bool is_word_continuation(char32_t c);

// The default full upper-case mapping (a sharp s becomes "SS"), locale-independent.
std::string to_upper(std::string_view utf8);

// The default full lower-case mapping, locale-independent.
std::string to_lower(std::string_view utf8);

}  // namespace sorvel::sql_text::unicode
