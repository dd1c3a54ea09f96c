#pragma once

// What the project, workspace and credential commands work on: the window
// registry with its locks, the desktop shell's project windows, and the SQL
// file paths and folders that tab paths are checked against.

#include <expected>
#include <functional>
#include <string>

#include "project_sql/state.hpp"
#include "workspace/project_window_open.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

// Whether a path is an SQL file inside one of the project's SQL folders, or
// that folder list's own sentence.
using ProjectFileCheck =
    std::function<std::expected<bool, std::string>(const std::string& project_id, const std::string& path)>;

// Removes a removed project's SQL folders; its failure is not reported.
using ProjectFoldersRemoval = std::function<void(const std::string& project_id)>;

struct WorkspaceParts {
    workspace::ProjectWindows& windows;
    workspace::ProjectWindowShell& shell;
    project_sql::AuthorizedSqlPaths& authorized_paths;
    ProjectFileCheck project_file;
    ProjectFoldersRemoval remove_project_folders;
};

}  // namespace sorvel::ipc
