#pragma once

// A window's view of the workspace: the project it is bound to.

#include <expected>
#include <filesystem>
#include <string>

#include "model/workspace.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::workspace {

// The workspace as the window sees it: its activeProjectId is the window's
// project. An unbound window is bound here to the active project. Reads
// projects.json (blocking); the caller holds the workspace lock.
std::expected<model::WorkspaceState, std::string> load_window_project(ProjectWindows& windows,
                                                                      const std::filesystem::path& projects,
                                                                      const std::filesystem::path& connections,
                                                                      const std::string& label);

}  // namespace sorvel::workspace
