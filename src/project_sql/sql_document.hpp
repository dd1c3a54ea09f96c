#pragma once

// Opening an SQL file the user chose, and saving a tab's text to its file
// without overwriting changes made on disk since the tab last read or wrote
// it, and without losing the file's metadata or link structure. Blocking
// bodies of open_sql_file and save_sql_file; run on the blocking pool.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/authorized_paths.hpp"
#include "project_sql/records.hpp"

namespace sorvel::project_sql {

inline constexpr std::string_view sql_file_too_large = "SQL files must be 2 MiB or smaller.";
inline constexpr std::string_view sql_file_changed =
    "The SQL file changed or was removed since it was opened or last saved. Use Save As with a different name to keep your draft.";
inline constexpr std::string_view staging_prefix = ".sorvel-save-";

// The path and its last name as text (invalid UTF-8 replaced), or a sentence.
std::expected<std::pair<std::string, std::string>, std::string> sql_path_and_name(std::string_view path);

// The rest of an open file as UTF-8 text of at most 2 MiB, or a sentence.
std::expected<std::string, std::string> read_sql_file_text(int fd);

// Both exist (links followed) and are one file.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The entry is still the regular file that was opened: same device, inode,
// link count, size, modification and status-change time.
bool file_identity_unchanged(const struct stat& current, const struct stat& opened);

// Reads the file the user chose in the open dialog and authorizes its path.
std::expected<SqlFileContent, std::string> open_sql_file_task(const std::filesystem::path& chosen,
                                                              platform::AuthorizedPaths& authorized);

struct SaveSqlFileRequest {
    std::string path;               // as the interface sent it, or as chosen in the Save As dialog
    bool chosen_in_dialog = false;  // Save As
    std::string sql;
    std::optional<SqlFileBaseline> baseline;
};

struct SaveSqlFileContext {
    // Whether a path the interface sent is a file of the window's project
    // SQL folders; every failure on the way counts as no.
    std::function<bool(const std::string&)> is_project_file;
    platform::AuthorizedPaths& authorized;
};

// The sentence when a text or its baseline exceeds 2 MiB.
std::expected<void, std::string> check_sql_file_sizes(std::string_view sql, const std::optional<SqlFileBaseline>& baseline);

std::expected<SavedSqlFile, std::string> save_sql_file_task(const SaveSqlFileRequest& request,
                                                           const SaveSqlFileContext& context);

}  // namespace sorvel::project_sql
