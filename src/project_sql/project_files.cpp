/*
 * Decides whether a path belongs to a project's SQL folders, and reads such a file. Both tasks
 * take the folder list from the settings under the lock, resolve links with real_path, find the
 * folder that contains the result and walk down from it with lstat, one component at a time.
 * is_project_sql_file also accepts a name that does not exist yet, while read_project_sql_text
 * needs an existing file and checks the path again after the open.
 */
#include "project_sql/project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_descriptor.hpp"
#include "common/utf8.hpp"
#include "project_sql/folder_settings.hpp"
#include "platform/bounded_file.hpp"
#include "platform/path_rules.hpp"
#include "project_sql/sql_file_text.hpp"
#include "common/sentence_with.hpp"

namespace sorvel::project_sql {
namespace {


// Looks at the text alone. An accepted path has at least two components, "/" and the name, which
// is_project_sql_file relies on when it takes all but the last.
bool names_sql_file(std::string_view path) {
    if (!path.starts_with('/')) return false;
    auto name = platform::plain_file_name(path);
    return name && platform::has_sql_extension(*name);
}

// lstat does not follow a link in the last component but does follow those before it, which is why
// callers test a path one directory at a time.
bool lstat_path(const std::string& path, struct stat& status) { return ::lstat(path.c_str(), &status) == 0; }

// The first usable folder whose components start the path.
const std::string* containing_folder(std::string_view path, const std::vector<std::string>& usable_folders) {
    // List order decides between nested folders: with "/p" before "/p/sql", a file in "/p/sql" is
    // measured from "/p", so "sql" goes through the exclusion test. The matched folder itself is
    // not tested.
    for (const auto& folder : usable_folders) {
        if (platform::has_component_prefix(path, folder)) return &folder;
    }
    return nullptr;
}

}  // namespace

std::expected<std::string, std::string> path_to_unicode(std::string_view path) {
    if (!text::is_utf8(path)) return text::failure("SQL folder and file paths must use valid Unicode names.");
    return std::string(path);
}

std::expected<std::vector<std::string>, std::string> project_sql_folder_list(ProjectSqlFolders& folders,
                                                                              const std::filesystem::path& settings,
                                                                              std::string_view project_id) {
    // held keeps the lock until the function returns, so the settings are loaded under it. The
    // caller gets a list of its own that later changes do not reach.
    auto held = folders.lock.lock();
    if (!held) return text::failure(project_sql_folders_unavailable);
    auto config = load_sql_folder_settings(settings);
    if (!config) return std::unexpected(std::move(config.error()));
    auto entry = config->projects.find(std::string(project_id));
    // A project with no entry has no folders, which is not an error.
    if (entry == config->projects.end()) return std::vector<std::string>{};
    return std::move(entry->second);
}

std::expected<bool, std::string> is_project_sql_file(ProjectSqlFolders& folders, const std::filesystem::path& settings,
                                                     std::string_view project_id, std::string_view path) {
    // This comes before the id is checked, so a path that is no SQL name answers false even with a
    // bad project id.
    if (!names_sql_file(path)) return false;
    if (auto valid = validate_project_id(project_id); !valid) return std::unexpected(std::move(valid.error()));
    auto list = project_sql_folder_list(folders, settings, project_id);
    if (!list) return std::unexpected(std::move(list.error()));
    auto usable = usable_sql_folders(*list);

    // Only the parent is resolved, because the file itself need not exist. For "/p/a/../new.sql"
    // the parent text is "/p/a/..", which real_path turns into "/p" if a is a plain directory.
    auto components = platform::path_components(path);
    auto parent = platform::join_components(std::span(components).first(components.size() - 1));
    auto canonical_parent = platform::real_path(parent);
    if (!canonical_parent) return false;
    const auto* folder = containing_folder(canonical_parent->native(), usable);
    if (!folder) return false;
    // containing_folder matched this same pair, so below holds a value; it is empty when the file
    // lies directly in the folder.
    auto below = platform::components_below(canonical_parent->native(), *folder);
    std::string walked = *folder;
    struct stat status {};
    for (auto name : *below) {
        walked += '/';
        walked += name;
        if (!lstat_path(walked, status) || S_ISLNK(status.st_mode) || is_excluded_sql_dir(walked)) return false;
    }
    const std::string file = walked + "/" + std::string(components.back());
    if (!lstat_path(file, status)) return true;  // a new file, or one that cannot be examined
    return S_ISREG(status.st_mode);
}

std::expected<std::string, std::string> resolve_project_sql_path(std::string_view path,
                                                                  const std::vector<std::string>& usable_folders) {
    auto name = platform::plain_file_name(path);
    if (!path.starts_with('/') || !name || !platform::has_sql_extension(*name)) {
        return text::failure("Select an absolute .sql file inside a configured project folder.");
    }
    struct stat status {};
    // The last component is examined before real_path, which would follow a link there and hide
    // it. Links among the parent directories pass at this point, since the canonical path is what
    // gets compared with the folders.
    if (!lstat_path(std::string(path), status)) return text::failure("The project SQL file is missing or inaccessible.");
    if (!S_ISREG(status.st_mode)) return text::failure("The project SQL file must be a regular file, not a symbolic link.");
    auto canonical = platform::real_path(std::string(path));
    if (!canonical) return text::failure("The project SQL file could not be resolved.");
    const std::string& resolved = canonical->native();
    const auto* folder = containing_folder(resolved, usable_folders);
    if (!folder) return text::failure("The SQL file is outside this project's configured folders.");
    auto below = platform::components_below(resolved, *folder);
    if (!below || below->empty()) return text::failure("The SQL file is outside its project folder.");
    std::string walked = *folder;
    for (std::size_t i = 0; i < below->size(); ++i) {
        walked += '/';
        walked += (*below)[i];
        if (!lstat_path(walked, status)) return text::failure("The project SQL path changed while reading.");
        if (S_ISLNK(status.st_mode)) return text::failure("Symbolic links are excluded from project SQL folders.");
        // The last component is the file, so only directories are tested for exclusion: below
        // "/p", "a/q.sql" tests "/p/a" and not "/p/a/q.sql".
        if (i + 1 < below->size() && is_excluded_sql_dir(walked)) {
            return text::failure("This SQL path is in an excluded project directory.");
        }
    }
    return resolved;
}

std::expected<SqlFileContent, std::string> read_project_sql_text(std::string_view path,
                                                                 const std::vector<std::string>& usable_folders) {
    auto first = resolve_project_sql_path(path, usable_folders);
    if (!first) return std::unexpected(std::move(first.error()));
    // No final link, and no wait on a FIFO that appeared since the check.
    platform::FileDescriptor file(::open(first->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return text::failure("The project SQL file could not be opened safely.");
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return text::failure("The project SQL file could not be inspected.");
    if (!S_ISREG(opened.st_mode) || static_cast<std::uintmax_t>(opened.st_size) > max_sql_file_bytes) {
        return text::failure("Project SQL files must be regular files of 2 MiB or smaller.");
    }
    // The first check and the open are separate steps, so the path is resolved once more. *first
    // is already canonical and must come back with the same components; a directory replaced by a
    // link to another place changes them.
    auto second = resolve_project_sql_path(*first, usable_folders);
    if (!second) return std::unexpected(std::move(second.error()));
    if (!platform::same_path_components(*first, *second)) return text::failure("The project SQL path changed while opening.");
    struct stat named {};
    // Ties the descriptor to the name: device and inode must both match, or the name went to
    // another file around the open.
    if (!lstat_path(*first, named) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        return text::failure("The project SQL file changed while opening.");
    }
    // Reading from the descriptor keeps to the file just checked, whatever the name points at
    // later. The limit is passed again because the file can grow after the fstat.
    auto bytes = platform::read_open_file(file.get(), max_sql_file_bytes, static_cast<std::size_t>(opened.st_size));
    file.reset();
    if (!bytes) {
        if (bytes.error() == platform::FileReadFailure::too_large) return text::failure("Project SQL files must be 2 MiB or smaller.");
        return text::failure(project_sql_file_unreadable);
    }
    if (!text::is_utf8(*bytes)) return text::failure("Project SQL files must use UTF-8 text encoding.");
    strip_byte_order_mark(*bytes);
    // NUL is valid UTF-8, so the encoding check alone lets it through.
    if (bytes->find('\0') != std::string::npos) return text::failure("Project SQL files must be UTF-8 SQL text without NUL characters.");
    auto text_path = path_to_unicode(*first);
    if (!text_path) return std::unexpected(std::move(text_path.error()));
    auto name = platform::plain_file_name(*first);
    if (!name || !text::is_utf8(*name)) return text::failure("The project SQL file requires a Unicode file name.");
    return SqlFileContent{std::move(*text_path), std::string(*name), std::move(*bytes)};
}

std::expected<ProjectSqlFileContent, std::string> read_project_sql_file_task(ProjectSqlFolders& folders,
                                                                             const std::filesystem::path& settings,
                                                                             std::string_view project_id,
                                                                             std::string_view path) {
    if (auto valid = validate_project_id(project_id); !valid) return std::unexpected(std::move(valid.error()));
    auto list = project_sql_folder_list(folders, settings, project_id);
    if (!list) return std::unexpected(std::move(list.error()));
    // The folder lock was released when the list was returned, so a slow read does not hold up
    // others that need it.
    auto content = read_project_sql_text(path, usable_sql_folders(*list));
    if (!content) return std::unexpected(std::move(content.error()));
    return ProjectSqlFileContent{std::string(project_id), std::move(content->path), std::move(content->name),
                                 std::move(content->sql)};
}

}  // namespace sorvel::project_sql
