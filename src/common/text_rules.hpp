#pragma once

// Character rules that stored names and settings are checked against. Text
// is UTF-8; a byte sequence that is not is judged byte by byte as Latin-1
// would be, which never makes bad text pass a rule it would otherwise fail.

#include <cstddef>
#include <string_view>
#include <vector>

namespace sorvel::text {

// U+0000 to U+001F or U+007F to U+009F anywhere in the text.
bool has_control_character(std::string_view utf8);

// Empty, or only characters with the Unicode White_Space property.
bool is_blank(std::string_view utf8);

// Unicode scalar values.
std::size_t character_count(std::string_view utf8);

// UTF-16 code units (characters above U+FFFF count two).
std::size_t utf16_length(std::string_view utf8);

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view utf8);

// The pieces between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view utf8);

}  // namespace sorvel::text
