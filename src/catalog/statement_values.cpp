/*
 * Turns C++ lists into PostgreSQL array text and runs statements whose row count matters.
 * query_one and query_optional both go through query_rows, which passes a database failure on
 * unchanged, and then judge the number of rows themselves. That check comes after the statement
 * has run, so a wrong count reports an error but undoes nothing.
 */
#include "catalog/statement_values.hpp"

#include "database/postgres_errors.hpp"

namespace sorvel::catalog {
namespace {

database::AppError row_count_error(std::size_t rows) {
    return database::client_error("query returned an unexpected number of rows",
                                  "the statement returned " + std::to_string(rows) + " rows");
}

}  // namespace

// Every element is quoted, so an empty string, a comma, a brace or the word NULL stays plain text:
// a"b becomes {"a\"b"}, and an empty list gives {}.
std::string text_array_literal(const std::vector<std::string>& elements) {
    std::string out = "{";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        for (char ch : elements[i]) {
            if (ch == '"' || ch == '\\') out += '\\';
            out += ch;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// Digits need no quoting: 7 and 12 give {7,12}.
std::string text_array_literal(const std::vector<std::uint32_t>& elements) {
    std::string out = "{";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(elements[i]);
    }
    out += '}';
    return out;
}

// The result refers into the row or to a static empty string, so it must not outlive the row. An
// index past the end also reads as empty.
const std::string& text_at(const database::Row& row, std::size_t index) {
    static const std::string empty;
    return index < row.size() && row[index] ? *row[index] : empty;
}

asio::awaitable<std::expected<std::vector<database::Row>, database::AppError>> query_rows(database::SharedConnection client,
                                                                                         database::Statement statement) {
    auto answer = co_await database::query(std::move(client), std::move(statement));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(answer->rows);
}

asio::awaitable<std::expected<database::Row, database::AppError>> query_one(database::SharedConnection client,
                                                                           database::Statement statement) {
    auto rows = co_await query_rows(std::move(client), std::move(statement));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    if (rows->size() != 1) co_return std::unexpected(row_count_error(rows->size()));
    co_return std::move(rows->front());
}

asio::awaitable<std::expected<std::optional<database::Row>, database::AppError>> query_optional(
    database::SharedConnection client, database::Statement statement) {
    auto rows = co_await query_rows(std::move(client), std::move(statement));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    if (rows->size() > 1) co_return std::unexpected(row_count_error(rows->size()));
    // No row is a success holding an empty optional, not an error.
    if (rows->empty()) co_return std::optional<database::Row>{};
    co_return std::optional<database::Row>(std::move(rows->front()));
}

}  // namespace sorvel::catalog
