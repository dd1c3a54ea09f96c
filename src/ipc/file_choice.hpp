#pragma once

// The native dialogs through which the user hands the application a path,
// and what a command gets back: the chosen local path, nothing when the user
// dismissed the dialog, or a sentence when the choice is not a local path.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "command/file_dialogs.hpp"

namespace sorvel::ipc {

using DialogChoice = std::expected<std::optional<std::filesystem::path>, std::string>;

// The preset dialogs of the SQL file and project package commands.
enum class FileDialogKind { open_sql_file, save_sql_file, add_project_sql_folder, export_project, import_project };

// The dialog of a preset, with the calling window as its parent.
command::FileDialogRequest file_dialog_request(FileDialogKind kind, const std::string& window_label);

// Shows a dialog over the calling window while the task waits. `unusable` is
// the answer when the user picked something that is not a local path.
asio::awaitable<DialogChoice> choose_path(command::CommandContext& context, command::FileDialogRequest request,
                                          const char* unusable);

// choose_path with a preset and its sentence.
asio::awaitable<DialogChoice> run_file_dialog(command::CommandContext& context, FileDialogKind kind);

}  // namespace sorvel::ipc
