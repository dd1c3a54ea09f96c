#pragma once

// Result rows leaving the application: the result export to a CSV or JSON
// file the user picks, with progress events to the calling window.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "grid/export_request.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

using command::CommandContext;
using command::CommandOutcome;

inline constexpr std::string_view export_destination_sentence = "The result export destination is unavailable.";

asio::awaitable<CommandOutcome> export_result(CommandContext& context, workspace::ProjectWindows& windows,
                                              std::optional<std::string> session_id, grid::ResultExportRequest request);

}  // namespace sorvel::ipc
