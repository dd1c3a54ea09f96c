#pragma once

// Adding and removing a project's SQL folders: the blocking bodies of the
// folder commands, each answering the fresh listing made after the change.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project_sql/records.hpp"
#include "project_sql/state.hpp"

namespace sorvel::project_sql {

// Records the chosen folder's canonical path; with nothing chosen, answers
// the current listing and writes nothing.
std::expected<ProjectSqlFiles, std::string> add_project_sql_folder_body(ProjectSqlFolders& folders,
                                                                        std::string_view project_id,
                                                                        const std::filesystem::path& settings,
                                                                        const std::optional<std::string>& chosen);

// Forgets every entry equal to the path byte for byte; saves also when none was.
std::expected<ProjectSqlFiles, std::string> remove_project_sql_folder_body(ProjectSqlFolders& folders,
                                                                           std::string_view project_id,
                                                                           const std::filesystem::path& settings,
                                                                           std::string_view path);

// Drops a removed project's entry from the settings file; nothing is written
// when the project has none.
std::expected<void, std::string> forget_project_sql_folders(ProjectSqlFolders& folders,
                                                            const std::filesystem::path& settings,
                                                            std::string_view project_id);

}  // namespace sorvel::project_sql
