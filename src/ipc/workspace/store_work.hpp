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
    auto projects = workspace::projects_file_path(config.identifier);
    if (!projects) return std::unexpected(std::move(projects.error()));
    auto connections = workspace::connection_profiles_path(config.identifier);
    if (!connections) return std::unexpected(std::move(connections.error()));
    return workspace::WorkspaceFiles{std::move(*projects), std::move(*connections)};
}

// The workspace as a window receives it: its own project whole, every other
// project by its identity, name, data sources and tab names only (the window
// lists them and never writes them back). Keeps a large workspace from
// crossing the bridge on every load and save.
inline model::WorkspaceState window_view(model::WorkspaceState workspace) {
    for (auto& project : workspace.projects) {
        if (project.id == workspace.active_project_id) continue;
        for (auto& tab : project.tabs) {
            model::ProjectTab listed;
            listed.id = std::move(tab.id);
            listed.name = std::move(tab.name);
            tab = std::move(listed);
        }
        project.history.clear();
        project.schema_cache.clear();
    }
    return workspace;
}

inline command::CommandOutcome workspace_reply(std::expected<model::WorkspaceState, std::string> workspace) {
    if (!workspace) return command::fail(std::move(workspace.error()));
    return model::write_json_value(window_view(std::move(*workspace)));
}

}  // namespace sorvel::ipc
