#pragma once

// Small statement steps the console's commands share: a fixed sentence as a failure, a control statement whose
// rows are not wanted, and the transaction-local search path.

#include <expected>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"

namespace sorvel::database {

std::unexpected<AppError> sentence(std::string_view text);

// `text` is a literal or outlives the call: no string temporary is built in the caller's co_await expression
// (GCC 12 mishandles those in coroutines).
asio::awaitable<std::expected<void, AppError>> run_control(postgres::SharedConnection sql, std::string_view text);

// set_config(..., true): the path lasts until the transaction ends.
asio::awaitable<std::expected<void, AppError>> set_search_path_locally(postgres::SharedConnection sql,
                                                                                postgres::Value path);

}  // namespace sorvel::database
