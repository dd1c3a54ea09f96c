#pragma once

// The SQL file commands: SQL documents opened and saved through native
// dialogs, and the files and folders of the calling window's project. Each
// body resolves the window's project under the workspace lock where it works
// on the project, and does its file work on the blocking pool. Failures are
// one sentence.

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "ipc/workspace/workspace_parts.hpp"
#include "project_sql/records.hpp"
#include "project_sql/state.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> open_sql_file(command::CommandContext& context,
                                                       project_sql::AuthorizedSqlPaths& authorized);

asio::awaitable<command::CommandOutcome> save_sql_file(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                       project_sql::ProjectSqlFolders& folders,
                                                       project_sql::AuthorizedSqlPaths& authorized,
                                                       std::optional<std::string> path, std::string sql,
                                                       std::optional<project_sql::SqlFileBaseline> baseline);

asio::awaitable<command::CommandOutcome> read_project_sql_file(command::CommandContext& context,
                                                               workspace::ProjectWindows& windows,
                                                               project_sql::ProjectSqlFolders& folders,
                                                               project_sql::AuthorizedSqlPaths& authorized, std::string path);

asio::awaitable<command::CommandOutcome> project_sql_files(command::CommandContext& context,
                                                           workspace::ProjectWindows& windows,
                                                           project_sql::ProjectSqlFolders& folders,
                                                           std::optional<std::vector<std::string>> open_paths);

asio::awaitable<command::CommandOutcome> add_project_sql_folder(command::CommandContext& context,
                                                                workspace::ProjectWindows& windows,
                                                                project_sql::ProjectSqlFolders& folders);

asio::awaitable<command::CommandOutcome> remove_project_sql_folder(command::CommandContext& context,
                                                                   workspace::ProjectWindows& windows,
                                                                   project_sql::ProjectSqlFolders& folders,
                                                                   std::string path);

// The project commands' test of a tab path against a project's SQL folders.
ProjectFileCheck project_file_check(project_sql::ProjectSqlFolders& folders, const command::AppConfig& config);

// Forgets a removed project's SQL folders.
ProjectFoldersRemoval project_folders_removal(project_sql::ProjectSqlFolders& folders, const command::AppConfig& config);

}  // namespace sorvel::ipc
