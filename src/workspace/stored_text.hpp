#pragma once

// The text rules that names, identifiers and paths stored in a workspace obey.
// Lengths in bytes are of the UTF-8 text as given, before any trimming.

#include <cstddef>
#include <string_view>

#include "common/text_rules.hpp"

namespace sorvel::workspace {

inline constexpr std::size_t max_identifier_bytes = 512;
inline constexpr std::size_t max_display_name_characters = 120;
inline constexpr std::size_t max_schema_name_bytes = 512;
inline constexpr std::size_t max_file_path_bytes = 4096;

// Something other than white space, at most 512 bytes, no control character.
inline bool is_identifier(std::string_view s) {
    return s.size() <= max_identifier_bytes && !text::is_blank(s) && !text::has_control_character(s);
}

// Something other than white space, at most 120 characters, no control character.
inline bool is_display_name(std::string_view s) {
    return !text::is_blank(s) && text::character_count(s) <= max_display_name_characters &&
           !text::has_control_character(s);
}

// May be empty; at most 512 bytes, no control character.
inline bool is_schema_name(std::string_view s) {
    return s.size() <= max_schema_name_bytes && !text::has_control_character(s);
}

// At most `limit` bytes and no NUL; may be empty.
inline bool is_catalog_text(std::string_view s, std::size_t limit) {
    return s.size() <= limit && s.find('\0') == std::string_view::npos;
}

inline bool is_nonempty_catalog_text(std::string_view s, std::size_t limit) {
    return !s.empty() && is_catalog_text(s, limit);
}

// 1 to 4,096 bytes, absolute, no control character.
inline bool is_file_path(std::string_view s) {
    return !s.empty() && s.size() <= max_file_path_bytes && s.front() == '/' && !text::has_control_character(s);
}

}  // namespace sorvel::workspace
