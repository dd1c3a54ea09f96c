#pragma once

// The connection commands of a window's consoles.

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app/command.hpp"
#include "database/console_session.hpp"
#include "model/connection.hpp"

namespace sorvel::ipc {

using app::CommandContext;
using app::CommandOutcome;

asio::awaitable<CommandOutcome> connect_database(CommandContext& context, std::optional<std::string> session_id,
                                                 model::ConnectionConfig config);
asio::awaitable<CommandOutcome> test_database_connection(CommandContext& context, model::ConnectionConfig config);
asio::awaitable<CommandOutcome> disconnect_database(CommandContext& context, std::optional<std::string> session_id);
asio::awaitable<CommandOutcome> close_database_session(CommandContext& context, std::string session_id);
asio::awaitable<CommandOutcome> database_session_statuses(CommandContext& context);

// Drops a console's connection after the open-transaction guard; the console stays usable.
asio::awaitable<std::expected<void, database::AppError>> disconnect_console_session(database::ConsoleSession console);

}  // namespace sorvel::ipc
