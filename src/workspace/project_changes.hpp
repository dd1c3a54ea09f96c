#pragma once

// The changes of projects.json that one window makes: storing its project,
// adding, renaming, switching to and removing projects, each with the window
// binding that goes with it. Callers hold the workspace lock, so no other
// writer of projects.json or of a binding runs meanwhile; the registry lock is
// taken only for the binding's own reads and changes, never across the file
// work, so the main thread (which takes it when a window closes) never waits
// for a large read or write. Blocking: run on the blocking pool.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "model/workspace.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::workspace {

inline constexpr const char* open_a_project_first = "Open a project first.";
inline constexpr const char* project_of_another_window = "This project belongs to a different window.";
inline constexpr const char* project_exists = "A project with this name or identifier already exists.";
inline constexpr const char* project_name_taken = "A project with this name already exists.";
inline constexpr const char* keep_one_project = "Keep at least one project.";

struct WorkspaceFiles {
    std::filesystem::path projects;
    std::filesystem::path connections;
};

// The project the window is bound to; "Open a project first." when none.
std::expected<std::string, std::string> bound_project(ProjectWindows& windows, const std::string& label);

// Looks at the stored workspace and the submitted project before anything is
// written: a sentence refuses the save.
using StoredCheck = std::function<std::expected<void, std::string>(const model::WorkspaceState& stored,
                                                                   const model::ProjectWorkspace& submitted)>;

// Stores the window's own project in place of the stored one, keeping its
// stored name; every other project, the stored active project and the
// version stay as read. An unbound window is bound first, as
// load_window_project binds it. projects.json is read once. Answers the
// workspace as written, with the window's project as the active one.
std::expected<model::WorkspaceState, std::string> save_window_workspace(ProjectWindows& windows,
                                                                        const WorkspaceFiles& files,
                                                                        const std::string& label,
                                                                        model::ProjectWorkspace project,
                                                                        const StoredCheck& check);

// Appends a project whose id and (case-insensitive) name are new. Without a
// separate window it becomes the stored active project and the window's
// project; with one, the answer names the window's own project as active.
std::expected<model::WorkspaceState, std::string> add_project_to_workspace(ProjectWindows& windows,
                                                                           const WorkspaceFiles& files,
                                                                           const std::string& label,
                                                                           model::ProjectWorkspace project,
                                                                           bool separate_window);

// Renames the window's project; another project's name in any case is refused.
std::expected<model::WorkspaceState, std::string> rename_window_project(ProjectWindows& windows,
                                                                        const WorkspaceFiles& files,
                                                                        const std::string& label,
                                                                        const std::string& name);

// Makes the project the stored active one and binds the window to it.
std::expected<model::WorkspaceState, std::string> switch_window_project(ProjectWindows& windows,
                                                                        const WorkspaceFiles& files,
                                                                        const std::string& label,
                                                                        const std::string& project_id);

// Removes the window's project. The window is bound to the first remaining
// project that no window shows and the workspace answered; nothing when every
// remaining project is shown elsewhere (the window keeps its binding until it
// closes).
std::expected<std::optional<model::WorkspaceState>, std::string> remove_project_from_workspace(
    ProjectWindows& windows, const WorkspaceFiles& files, const std::string& label);

// Unicode lower-casing of both sides, no trimming.
bool same_project_name(const std::string& a, const std::string& b);

}  // namespace sorvel::workspace
