#include "workspace/window_project.hpp"

#include <algorithm>

#include "workspace/store.hpp"
#include "workspace/window_binding.hpp"

namespace sorvel::workspace {

std::expected<model::WorkspaceState, std::string> load_window_project(ProjectWindows& windows,
                                                                      const std::filesystem::path& projects,
                                                                      const std::filesystem::path& connections,
                                                                      const std::string& label) {
    if (!windows.registry.lock()) return std::unexpected(std::string(project_windows_unavailable));
    // Read and validated without the registry lock: every writer of
    // projects.json holds the workspace lock, which our caller holds too, so
    // the file cannot change meanwhile, and the main thread, which takes the
    // registry lock when a window closes, never waits for a large read.
    auto early = windows.early_workspace.with(
        [&](std::optional<EarlyWorkspace>& read) { return take_early_workspace(read, projects); });
    std::expected<model::WorkspaceState, std::string> workspace =
        early && *early ? std::move(**early) : load_workspace_state(projects, connections);
    if (!workspace) return workspace;
    auto project = bind_window_project(windows, label, workspace->active_project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    bool exists = std::any_of(workspace->projects.begin(), workspace->projects.end(),
                              [&](const model::ProjectWorkspace& p) { return p.id == *project; });
    if (!exists) return std::unexpected(std::string(project_no_longer_exists));
    workspace->active_project_id = std::move(*project);
    return workspace;
}

}  // namespace sorvel::workspace
