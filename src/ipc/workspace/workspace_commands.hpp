#pragma once

// load_workspace and save_workspace: the workspace as the calling window sees
// it, and the window's own project stored back, under the workspace lock.

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "datagrip/state.hpp"
#include "ipc/workspace/workspace_parts.hpp"
#include "model/workspace.hpp"

namespace sorvel::ipc {

inline constexpr const char* no_active_project_supplied = "No active project was supplied.";

// Reports a failed start-up import once, to the first window that asks.
asio::awaitable<command::CommandOutcome> load_workspace(command::CommandContext& context, WorkspaceParts parts,
                                                        datagrip::StartupImportError& startup);

asio::awaitable<command::CommandOutcome> save_workspace(command::CommandContext& context, WorkspaceParts parts,
                                                        model::WorkspaceState workspace);

}  // namespace sorvel::ipc
