/*
 * Runs statements and holds the answer to the number of rows the caller expects. query_one and
 * query_optional both go through query_rows, so a failed statement returns its own error and rows
 * are counted only after success. A wrong count is therefore reported once the statement has
 * already run.
 */
#include "postgres/typed_query.hpp"

#include "postgres/server_errors.hpp"

namespace sorvel::postgres {
namespace {

AppError row_count_error(std::size_t rows) {
    return client_error("query returned an unexpected number of rows",
                                  "the statement returned " + std::to_string(rows) + " rows");
}

}  // namespace

// An index past the end reads as empty too. The static string outlives the call, but any other
// result refers into the row and is valid only as long as the row is.
const std::string& text_at(const Row& row, std::size_t index) {
    static const std::string empty;
    return index < row.size() && row[index] ? *row[index] : empty;
}

// The parameters are taken by value so that the coroutine frame owns them while it is suspended.
asio::awaitable<std::expected<std::vector<Row>, AppError>> query_rows(SharedConnection client,
                                                                                         Statement statement) {
    auto answer = co_await query(std::move(client), std::move(statement));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(answer->rows);
}

asio::awaitable<std::expected<Row, AppError>> query_one(SharedConnection client,
                                                                           Statement statement) {
    auto rows = co_await query_rows(std::move(client), std::move(statement));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    if (rows->size() != 1) co_return std::unexpected(row_count_error(rows->size()));
    co_return std::move(rows->front());
}

asio::awaitable<std::expected<std::optional<Row>, AppError>> query_optional(
    SharedConnection client, Statement statement) {
    auto rows = co_await query_rows(std::move(client), std::move(statement));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    if (rows->size() > 1) co_return std::unexpected(row_count_error(rows->size()));
    // No row is a successful answer here, unlike in query_one, where zero rows is an error.
    if (rows->empty()) co_return std::optional<Row>{};
    co_return std::optional<Row>(std::move(rows->front()));
}

}  // namespace sorvel::postgres
