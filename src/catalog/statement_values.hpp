#pragma once

// Statements of the catalog readers: the type oids their parameters are
// bound with, the text forms of array values, and queries that expect a
// number of rows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "database/app_error.hpp"
#include "database/connection.hpp"

namespace sorvel::catalog {

namespace type_oid {
inline constexpr database::Oid int2 = 21;
inline constexpr database::Oid int4 = 23;
inline constexpr database::Oid text = 25;
inline constexpr database::Oid oid = 26;
inline constexpr database::Oid text_array = 1009;
inline constexpr database::Oid oid_array = 1028;
}  // namespace type_oid

// A one-dimensional array literal ({"a","b \"c\""}) whose elements read back unchanged.
std::string text_array_literal(const std::vector<std::string>& elements);
std::string text_array_literal(const std::vector<std::uint32_t>& elements);

// The text of a column of a row; NULL reads as the empty text.
const std::string& text_at(const database::Row& row, std::size_t index);

// One typed parameter. Coroutine bodies build statements from these, never
// from braced lists (GCC 12 cannot keep an initializer list in a coroutine frame).
struct Parameter {
    database::Value value;
    database::Oid type = 0;
};

inline Parameter text_parameter(database::Value value) { return {std::move(value), type_oid::text}; }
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
database::Statement typed_statement(std::string_view sql, Parameters... parameters) {
    database::Statement statement;
    statement.sql = std::string(sql);
    (statement.parameters.push_back(std::move(parameters.value)), ...);
    (statement.parameter_types.push_back(parameters.type), ...);
    return statement;
}

// All rows; exactly one row; at most one row. A row count the statement
// promised and did not keep fails like any other client failure.
asio::awaitable<std::expected<std::vector<database::Row>, database::AppError>> query_rows(database::SharedConnection client,
                                                                                         database::Statement statement);
asio::awaitable<std::expected<database::Row, database::AppError>> query_one(database::SharedConnection client,
                                                                           database::Statement statement);
asio::awaitable<std::expected<std::optional<database::Row>, database::AppError>> query_optional(
    database::SharedConnection client, database::Statement statement);

}  // namespace sorvel::catalog
