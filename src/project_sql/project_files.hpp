#pragma once

// Which paths are files of a project's SQL folders, and reading one of them
// so that a path swapped between the checks and the read fails instead of
// reading another file. Blocking; run on the blocking pool.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project_sql/records.hpp"
#include "project_sql/state.hpp"

namespace sorvel::project_sql {

// 2 MiB of UTF-8 text, for SQL files of every kind.
inline constexpr std::size_t max_sql_file_bytes = 2'097'152;

inline constexpr std::string_view project_sql_file_unreadable = "The project SQL file could not be read.";

// The path as text, or a sentence when it is not valid UTF-8.
std::expected<std::string, std::string> path_to_unicode(std::string_view path);

// The project's recorded folders, read under the ProjectSqlFolders lock.
std::expected<std::vector<std::string>, std::string> project_sql_folder_list(ProjectSqlFolders& folders,
                                                                              const std::filesystem::path& settings,
                                                                              std::string_view project_id);

// True for a regular .sql file, or a .sql name not yet taken, in a usable
// folder of the project, reached through real, not excluded directories.
// Doubts about the path are false; only the project id, the lock and the
// settings file answer a sentence.
std::expected<bool, std::string> is_project_sql_file(ProjectSqlFolders& folders, const std::filesystem::path& settings,
                                                     std::string_view project_id, std::string_view path);

// The canonical path of an existing project SQL file, or why it is not one.
std::expected<std::string, std::string> resolve_project_sql_path(std::string_view path,
                                                                  const std::vector<std::string>& usable_folders);

std::expected<SqlFileContent, std::string> read_project_sql_text(std::string_view path,
                                                                 const std::vector<std::string>& usable_folders);

// The body of read_project_sql_file.
std::expected<ProjectSqlFileContent, std::string> read_project_sql_file_task(ProjectSqlFolders& folders,
                                                                             const std::filesystem::path& settings,
                                                                             std::string_view project_id,
                                                                             std::string_view path);

}  // namespace sorvel::project_sql
