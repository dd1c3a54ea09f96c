#pragma once

// The query commands of a window's consoles: running SQL, the console's
// transaction, cancel, and which retained results the interface still shows.

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/command.hpp"
#include "database/console_session.hpp"

namespace sorvel::ipc {

using app::CommandContext;
using app::CommandOutcome;

asio::awaitable<CommandOutcome> execute_query(CommandContext& context, std::optional<std::string> session_id,
                                              std::string sql);
asio::awaitable<CommandOutcome> open_table(CommandContext& context, std::optional<std::string> session_id,
                                           std::string schema, std::string table);
asio::awaitable<CommandOutcome> transaction_status(CommandContext& context, std::optional<std::string> session_id);
asio::awaitable<CommandOutcome> finish_transaction(CommandContext& context, std::optional<std::string> session_id,
                                                   bool commit);
asio::awaitable<CommandOutcome> cancel_query(CommandContext& context, std::optional<std::string> session_id);
asio::awaitable<CommandOutcome> manage_grid_results(CommandContext& context, std::optional<std::string> session_id,
                                                    std::vector<std::string> retain, std::vector<std::string> release);

// Stops a running export or asks the server to cancel the running statement;
// false when nothing runs or a cancel is already under way. Also run by the
// window clean-up for every console of a closing window.
asio::awaitable<std::expected<bool, database::AppError>> cancel_running_query(database::ConsoleSession console);

}  // namespace sorvel::ipc
