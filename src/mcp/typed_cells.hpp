#pragma once

// A cell of a database tool's answer: a JSON number or boolean where the
// column's type says so and JSON carries the value exactly, text otherwise.

#include "model/json_read.hpp"
#include "postgres/connection.hpp"

namespace sorvel::mcp {

// Integers beyond this magnitude lose digits in a JSON reader that keeps
// numbers as doubles (most do), and stay text.
inline constexpr std::int64_t max_exact_json_integer = 9'007'199'254'740'991;  // 2^53 - 1
// A decimal of at most this many significant digits reads back exactly from a double.
inline constexpr std::size_t max_exact_decimal_digits = 15;

model::Json typed_cell(postgres::Oid type, const postgres::Value& value);

}  // namespace sorvel::mcp
