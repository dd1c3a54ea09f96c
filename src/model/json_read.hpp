#pragma once

// Reading plain values out of parsed JSON, with the reader's own failure
// messages ("invalid type: integer `5`, expected a string", ...). The command
// bridge passes these on to the interface; the record readers build on them.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvel::model {

using Json = nlohmann::json;
// A JSON value that keeps its members in the order they were written: the
// form replies travel in.
using OrderedJson = nlohmann::ordered_json;

template <class T>
using ReadResult = std::expected<T, std::string>;

// How a found value is named in messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Json& value);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, std::span<const std::string_view> known);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> known);
std::string invalid_length(std::size_t length, std::string_view expected);

ReadResult<std::string> read_string(const Json& value);
ReadResult<bool> read_bool(const Json& value);
ReadResult<std::uint64_t> read_u64(const Json& value);
// An integer from 0 to `max`, named `expected` in messages ("u16", "usize").
ReadResult<std::uint64_t> read_unsigned_up_to(const Json& value, std::uint64_t max, std::string_view expected);
ReadResult<std::uint32_t> read_u32(const Json& value);
ReadResult<std::uint16_t> read_u16(const Json& value);
ReadResult<std::int64_t> read_i64(const Json& value);
ReadResult<double> read_f64(const Json& value);
ReadResult<std::vector<std::string>> read_string_list(const Json& value);

// An enumeration read from a value: its string, or an object of exactly one
// member named by that string whose value is null. Answers the index of the
// name in `names`.
ReadResult<std::size_t> read_enum(const Json& value, std::span<const std::string_view> names);

}  // namespace sorvel::model
