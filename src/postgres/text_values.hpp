#pragma once

// Reading values that PostgreSQL sent in its text form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::postgres {

// A one-dimensional array ("{a,\"b c\",NULL}"); NULL elements are nothing.
std::optional<std::vector<std::optional<std::string>>> parse_text_array(std::string_view text);

// The non-NULL elements of a text array column; none for NULL or a malformed array.
std::vector<std::string> text_array_elements(const std::optional<std::string>& value);

// The array literal ({"a","b \"c\""}) whose elements read back unchanged.
std::string text_array_literal(const std::vector<std::string>& elements);
std::string text_array_literal(const std::vector<std::uint32_t>& elements);

inline bool text_true(const std::optional<std::string>& value) { return value && *value == "t"; }

std::optional<std::uint32_t> parse_u32(const std::optional<std::string>& value);
std::optional<std::int64_t> parse_i64(const std::optional<std::string>& value);

}  // namespace sorvel::postgres
