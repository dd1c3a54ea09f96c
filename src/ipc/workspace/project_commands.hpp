#pragma once

// The five project commands of a window: create, rename, remove, switch to,
// and open in a window of its own. Each holds the workspace lock for its whole
// run; a change of the window's project first guards every console of the
// window, and closes them only when the change was stored.

#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "ipc/workspace/project_removal.hpp"
#include "ipc/workspace/workspace_parts.hpp"
#include "model/workspace.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> create_project(command::CommandContext& context, WorkspaceParts parts,
                                                        model::ProjectWorkspace project, bool separate_window);

asio::awaitable<command::CommandOutcome> rename_project(command::CommandContext& context, WorkspaceParts parts,
                                                        std::string name);

asio::awaitable<command::CommandOutcome> switch_project(command::CommandContext& context, WorkspaceParts parts,
                                                        std::string project_id);

asio::awaitable<command::CommandOutcome> open_project_window(command::CommandContext& context, WorkspaceParts parts,
                                                             std::string project_id);

asio::awaitable<command::CommandOutcome> remove_project(command::CommandContext& context, WorkspaceParts parts,
                                                        KeyringCall keyring);

}  // namespace sorvel::ipc
