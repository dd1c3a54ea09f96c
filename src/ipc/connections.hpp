/*
 * Declares the commands that open, test, drop and report console connections, plus the disconnect
 * step that works on a console directly. Apart from the test and that step, they find their
 * consoles through the project windows and the calling window's label.
 */
#pragma once

// The connection commands of a window's consoles.

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "database/console_session.hpp"
#include "workspace/project_windows.hpp"
#include "model/connection.hpp"

namespace sorvel::ipc {

using command::CommandContext;
using command::CommandOutcome;

// Context and windows are references and must outlive the awaited call; the session id and the
// configuration are taken by value and belong to the coroutine.
asio::awaitable<CommandOutcome> connect_database(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                                 model::ConnectionConfig config);
asio::awaitable<CommandOutcome> test_database_connection(CommandContext& context, model::ConnectionConfig config);
asio::awaitable<CommandOutcome> disconnect_database(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id);
asio::awaitable<CommandOutcome> close_database_session(CommandContext& context, workspace::ProjectWindows& windows, std::string session_id);
asio::awaitable<CommandOutcome> database_session_statuses(CommandContext& context, workspace::ProjectWindows& windows);

// Drops a console's connection after the open-transaction guard; the console stays usable.
asio::awaitable<std::expected<void, AppError>> disconnect_console_session(database::ConsoleSession console);

}  // namespace sorvel::ipc
