#pragma once

// Listing every .sql file of a project's SQL folders: a depth-first walk in
// name order within fixed limits, where every problem becomes a warning.
// Blocking; run on the blocking pool.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project_sql/records.hpp"
#include "project_sql/state.hpp"

namespace sorvel::project_sql {

inline constexpr std::size_t max_scan_depth = 64;
inline constexpr std::size_t max_entries_per_directory = 10'000;
inline constexpr std::size_t max_scan_entries = 50'000;
inline constexpr std::size_t max_scan_files = 5'000;
inline constexpr std::size_t max_scan_text_bytes = 33'554'432;
inline constexpr std::size_t max_scan_warnings = 100;
inline constexpr std::size_t max_open_paths = 5'000;
inline constexpr std::size_t max_open_path_bytes = 16'384;

inline constexpr std::string_view scan_unfinished = "Project SQL folder scanning could not finish.";

// Appends a warning while fewer than 100 are kept, then one closing line.
void push_scan_warning(ProjectSqlFiles& listing, std::string message);

// Never fails; takes no lock.
ProjectSqlFiles scan_project_sql_folders(std::string_view project_id, const std::vector<std::string>& folders,
                                         const std::vector<std::string>& open_paths);

// The body of project_sql_files: checks, reads the project's folders under
// the ProjectSqlFolders lock, then scans without it.
std::expected<ProjectSqlFiles, std::string> check_open_sql_paths(ProjectSqlFolders& folders,
                                                                 std::string_view project_id,
                                                                 const std::filesystem::path& settings,
                                                                 const std::vector<std::string>& open_paths);

}  // namespace sorvel::project_sql
