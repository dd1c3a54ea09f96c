#pragma once

// The application's own catalog reads: a read-only repeatable-read
// transaction with local limits, the work, and always ROLLBACK.

#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"

namespace sorvel::catalog {

// Catalog loads and snapshots.
inline constexpr std::string_view begin_catalog_read =
    "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL statement_timeout = '12s'; SET LOCAL lock_timeout = '2s'";
// Object definitions and usages.
inline constexpr std::string_view begin_object_read =
    "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL statement_timeout = '12s'";

// BEGIN (its failure is the result, with no ROLLBACK), the work, then
// ROLLBACK whatever the work answered. The work's failure wins over the
// ROLLBACK's; a failed ROLLBACK after good work is the result.
template <class T>
asio::awaitable<std::expected<T, AppError>> in_read_transaction(
    postgres::SharedConnection client, std::string_view begin, asio::awaitable<std::expected<T, AppError>> work) {
    auto begun = co_await postgres::simple_query(client, std::string(begin));
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    auto result = co_await std::move(work);
    auto rolled_back = co_await postgres::simple_query(client, "ROLLBACK");
    if (!result) co_return result;
    if (!rolled_back) co_return std::unexpected(std::move(rolled_back.error()));
    co_return result;
}

}  // namespace sorvel::catalog
