#pragma once

// The query commands of a window's consoles: running SQL, the console's
// transaction, cancel, and which retained results the interface still shows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "database/console_session.hpp"
#include "model/grid_restore.hpp"
#include "model/recovered_edits.hpp"
#include "grid/grid_types.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

using command::CommandContext;
using command::CommandOutcome;

using ResultIds = std::optional<std::vector<std::string>>;

// The code of a run's failure that came before the retain/release exchange it carried was done: nothing ran and
// nothing was released.
inline constexpr std::string_view results_unchanged_code = "RESULTS_UNCHANGED";

// A run may carry the window's retain/release exchange, done before its SQL is sent: one round trip instead of two.
asio::awaitable<CommandOutcome> execute_query(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                              std::string sql, ResultIds retain = std::nullopt, ResultIds release = std::nullopt);
asio::awaitable<CommandOutcome> open_table(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                           std::string schema, std::string table, ResultIds retain = std::nullopt,
                                           ResultIds release = std::nullopt);
asio::awaitable<CommandOutcome> transaction_status(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id);
asio::awaitable<CommandOutcome> finish_transaction(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                                   bool commit);
asio::awaitable<CommandOutcome> cancel_query(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id);
asio::awaitable<CommandOutcome> manage_grid_results(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                                    std::vector<std::string> retain, std::vector<std::string> release);


// The result grid's commands on a console's retained results.
asio::awaitable<CommandOutcome> grid_page(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                          std::string token, std::uint64_t offset, std::uint32_t limit,
                                          std::vector<grid::GridSort> sort, std::optional<std::vector<grid::GridFilter>> filters);
asio::awaitable<CommandOutcome> refresh_grid_result(CommandContext& context, workspace::ProjectWindows& windows,
                                                    std::optional<std::string> session_id, std::string result_id);
asio::awaitable<CommandOutcome> describe_grid_result(CommandContext& context, workspace::ProjectWindows& windows,
                                                     std::optional<std::string> session_id, std::string result_id);
asio::awaitable<CommandOutcome> restore_grid_result(CommandContext& context, workspace::ProjectWindows& windows,
                                                    std::optional<std::string> session_id, model::GridRestoreSpec spec);
asio::awaitable<CommandOutcome> submit_grid(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                            std::string token, std::vector<model::GridChange> changes);
asio::awaitable<CommandOutcome> set_search_path(CommandContext& context, workspace::ProjectWindows& windows,
                                                std::optional<std::string> session_id, std::optional<std::string> search_path);

}  // namespace sorvel::ipc
