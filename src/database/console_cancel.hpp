#pragma once

// Stopping what runs on a console: its result export, or its statement
// through a cancel request on the Control session.

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "database/console_session.hpp"

namespace sorvel::database {

// Stops a running export or asks the server to cancel the running statement;
// false when nothing runs or a cancel is already under way. Also run by the
// window clean-up for every console of a closing window.
asio::awaitable<std::expected<bool, AppError>> cancel_running_query(ConsoleSession console);

// Signals the console's running result export when its id matches; false otherwise.
std::expected<bool, AppError> cancel_console_export(const ConsoleSession& console, const std::string& export_id);

}  // namespace sorvel::database
