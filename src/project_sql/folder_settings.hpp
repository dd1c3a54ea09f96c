#pragma once

// project-sql-folders.json: the SQL folders of every project, by project id,
// each recorded by its canonical path when it was added. Read with limits,
// written atomically; the caller holds the ProjectSqlFolders lock around
// every read and write. Every failure is one sentence.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_form.hpp"

namespace sorvel::project_sql {

inline constexpr std::string_view sql_folders_file_name = "project-sql-folders.json";
inline constexpr std::uint32_t sql_folders_version = 1;
inline constexpr std::size_t max_sql_folder_settings_bytes = 1'048'576;
inline constexpr std::size_t max_sql_folder_projects = 1'024;
inline constexpr std::size_t max_project_id_bytes = 512;
inline constexpr std::size_t max_sql_folders_per_project = 32;
inline constexpr std::size_t max_sql_folder_path_bytes = 16'384;

inline constexpr std::string_view project_sql_folders_unavailable = "Project SQL folders are unavailable.";
inline constexpr std::string_view invalid_project_id = "Open a valid project before reading SQL folders.";

// The root of the file.
struct Config {
    std::uint32_t version = sql_folders_version;
    std::map<std::string, std::vector<std::string>> projects;  // project id -> folders

    bool operator==(const Config&) const = default;
};

// project-sql-folders.json in the application data directory of `identifier`,
// or the data directory's own failure text. Creates nothing.
std::expected<std::filesystem::path, std::string> sql_folders_file_path(std::string_view identifier);

// 1 to 512 bytes without control characters.
std::expected<void, std::string> validate_project_id(std::string_view id);

// The default Config when the file does not exist.
std::expected<Config, std::string> load_sql_folder_settings(const std::filesystem::path& path);
std::expected<void, std::string> save_sql_folder_settings(const std::filesystem::path& path, const Config& config);

// The recorded folder's canonical path, which must equal it, or a sentence naming it.
std::expected<std::string, std::string> resolve_sql_folder(std::string_view path);

// Whether the last name is one the scanner never enters (.git, node_modules, ...).
bool is_excluded_sql_dir(std::string_view path);

// The project's folders that still resolve to themselves and are not
// excluded, in their recorded order; the others are left out silently.
std::vector<std::string> usable_sql_folders(const std::vector<std::string>& folders);

}  // namespace sorvel::project_sql

namespace sorvel::model {
template <>
struct Form<project_sql::Config> : RecordForm<project_sql::Config> {};
extern template struct RecordForm<project_sql::Config>;
}  // namespace sorvel::model
