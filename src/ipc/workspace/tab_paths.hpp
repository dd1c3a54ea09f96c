#pragma once

// Which SQL file paths tabs may carry: paths the workspace already stored are
// trusted for the rest of the run; a new one must have been chosen in a dialog
// or lie in one of the project's SQL folders.

#include <expected>
#include <string>
#include <vector>

#include "ipc/workspace/workspace_parts.hpp"
#include "model/workspace.hpp"

namespace sorvel::ipc {

inline constexpr const char* tab_path_not_trusted =
    "Open the SQL file or use Save As before attaching its path to a project.";

// Adds every tab path of the projects to the trusted set; a set whose lock was
// abandoned skips the path. Reports nothing.
void authorize_tab_paths(project_sql::AuthorizedSqlPaths& authorized, const std::vector<model::ProjectWorkspace>& projects);

// The first tab whose path is neither trusted nor a project SQL file ends the check.
std::expected<void, std::string> check_project_tab_paths(const WorkspaceParts& parts, const model::ProjectWorkspace& project);

}  // namespace sorvel::ipc
