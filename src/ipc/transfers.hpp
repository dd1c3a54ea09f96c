#pragma once

// Result rows leaving the application: the result export to a CSV or JSON
// file the user picks, with progress events to the calling window, and CSV
// text the interface prepared saved to a file the user picks.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "grid/export_request.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

using command::CommandContext;
using command::CommandOutcome;

inline constexpr const char* export_destination_sentence = "The result export destination is unavailable.";
inline constexpr const char* csv_destination_sentence = "The selected CSV destination is unavailable.";

asio::awaitable<CommandOutcome> export_result(CommandContext& context, workspace::ProjectWindows& windows,
                                              std::optional<std::string> session_id, grid::ResultExportRequest request);

// Answers true when written, false when the save dialog was dismissed;
// failures are plain sentences.
asio::awaitable<CommandOutcome> export_csv(CommandContext& context, std::string csv);

}  // namespace sorvel::ipc
