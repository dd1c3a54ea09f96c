#pragma once

// Statements with typed parameters: the type oids parameters are bound
// with, and queries that expect a number of rows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"
#include "postgres/text_values.hpp"

namespace sorvel::postgres {

// The types parameters are bound with.
namespace type_oid {
inline constexpr Oid int8 = 20;
inline constexpr Oid int2 = 21;
inline constexpr Oid int4 = 23;
inline constexpr Oid text = 25;
inline constexpr Oid oid = 26;
inline constexpr Oid text_array = 1009;
inline constexpr Oid oid_array = 1028;
}  // namespace type_oid

// The session's search path as one text row: read to replay a statement later under the path it ran under.
inline constexpr std::string_view current_search_path_query = "SELECT pg_catalog.current_setting('search_path')";

// The text of a column of a row; NULL reads as the empty text.
const std::string& text_at(const Row& row, std::size_t index);

// One typed parameter. Coroutine bodies build statements from these, never
// from braced lists (GCC 12 cannot keep an initializer list in a coroutine frame).
struct Parameter {
    Value value;
    Oid type = 0;
};

inline Parameter text_parameter(Value value) { return {std::move(value), type_oid::text}; }
inline Parameter oid_parameter(std::uint32_t oid) { return {std::to_string(oid), type_oid::oid}; }
inline Parameter int2_parameter(std::int16_t number) { return {std::to_string(number), type_oid::int2}; }
inline Parameter int4_parameter(std::string number) { return {std::move(number), type_oid::int4}; }
inline Parameter text_array_parameter(const std::vector<std::string>& elements) {
    return {text_array_literal(elements), type_oid::text_array};
}
inline Parameter oid_array_parameter(const std::vector<std::uint32_t>& elements) {
    return {text_array_literal(elements), type_oid::oid_array};
}

template <class... Parameters>
Statement typed_statement(std::string_view sql, Parameters... parameters) {
    Statement statement;
    statement.sql = std::string(sql);
    (statement.parameters.push_back(std::move(parameters.value)), ...);
    (statement.parameter_types.push_back(parameters.type), ...);
    return statement;
}

// All rows; exactly one row; at most one row. A row count the statement
// promised and did not keep fails like any other client failure.
asio::awaitable<std::expected<std::vector<Row>, AppError>> query_rows(SharedConnection client,
                                                                                         Statement statement);
asio::awaitable<std::expected<Row, AppError>> query_one(SharedConnection client,
                                                                           Statement statement);
asio::awaitable<std::expected<std::optional<Row>, AppError>> query_optional(
    SharedConnection client, Statement statement);

}  // namespace sorvel::postgres
