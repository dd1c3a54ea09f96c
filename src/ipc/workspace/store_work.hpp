#pragma once

// What the workspace, project and profile commands share: the two store
// paths, and a record or a store sentence as the command's reply (record_reply).

#include <expected>
#include <string>

#include "command/app_config.hpp"
#include "ipc/record_reply.hpp"
#include "workspace/project_changes.hpp"
#include "workspace/store.hpp"

namespace sorvel::ipc {

inline std::expected<workspace::WorkspaceFiles, std::string> workspace_files(const command::AppConfig& config) {
    auto projects = workspace::projects_file_path(config);
    if (!projects) return std::unexpected(std::move(projects.error()));
    auto connections = workspace::connection_profiles_path(config);
    if (!connections) return std::unexpected(std::move(connections.error()));
    return workspace::WorkspaceFiles{std::move(*projects), std::move(*connections)};
}

}  // namespace sorvel::ipc
