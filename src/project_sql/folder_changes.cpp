/*
 * Changes the saved folder lists by loading the settings file, editing it in memory and writing it
 * back while the ProjectSqlFolders lock is held. Adding checks the chosen path before taking the
 * lock, while removing checks only the project id. Both hand a small edit to change_folder_list
 * and then scan the list it returns, with the lock already released, so a slow disk walk does not
 * hold up other changes. Forgetting a project locks, loads and saves by itself and starts no scan.
 */
#include "project_sql/folder_changes.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "project_sql/folder_scan.hpp"
#include "project_sql/folder_settings.hpp"
#include "platform/path_rules.hpp"
#include "project_sql/project_files.hpp"
#include "common/sentence_with.hpp"

namespace sorvel::project_sql {
namespace {


// Reads the settings, lets `change` edit the project's list, and saves, all
// under the ProjectSqlFolders lock; answers the list as saved.
template <class Change>
std::expected<std::vector<std::string>, std::string> change_folder_list(ProjectSqlFolders& folders,
                                                                         const std::filesystem::path& settings,
                                                                         std::string_view project_id, Change change) {
    // Held from the load through the save; otherwise two changes could start from the same file
    // and the later save would lose the earlier edit.
    auto held = folders.lock.lock();
    if (!held) return text::failure(project_sql_folders_unavailable);
    auto config = load_sql_folder_settings(settings);
    if (!config) return std::unexpected(std::move(config.error()));
    // Indexing creates an empty list for an unrecorded project, so the first folder needs no case
    // of its own.
    auto& list = config->projects[std::string(project_id)];
    // A refused edit returns before the save, which leaves the file as it was.
    if (auto changed = change(list); !changed) return std::unexpected(std::move(changed.error()));
    if (auto saved = save_sql_folder_settings(settings, *config); !saved) return std::unexpected(std::move(saved.error()));
    // The list lives inside the local config, so the caller gets a copy.
    return list;
}

}  // namespace

std::expected<ProjectSqlFiles, std::string> add_project_sql_folder_body(ProjectSqlFolders& folders,
                                                                        std::string_view project_id,
                                                                        const std::filesystem::path& settings,
                                                                        const std::optional<std::string>& chosen) {
    // This comes before the id check because check_open_sql_paths validates the id itself.
    if (!chosen) return check_open_sql_paths(folders, project_id, settings, {});
    if (auto valid = validate_project_id(project_id); !valid) return std::unexpected(std::move(valid.error()));
    if (!chosen->starts_with('/')) return text::failure("Choose an absolute project SQL folder.");
    struct stat status {};
    // lstat describes a link rather than its target, so a chosen link fails the directory test
    // below.
    if (::lstat(chosen->c_str(), &status) != 0) return text::failure("The selected SQL folder is unavailable.");
    if (!S_ISDIR(status.st_mode)) return text::failure("Choose a regular SQL folder, not a symbolic link.");
    // The resolved path is what gets stored, because resolve_sql_folder later rejects a recorded
    // path that differs from its own resolution.
    auto canonical = platform::real_path(*chosen);
    if (!canonical) return text::failure("The selected SQL folder could not be resolved.");
    if (is_excluded_sql_dir(canonical->native())) return text::failure("This directory is excluded from project SQL folders.");
    auto text = path_to_unicode(canonical->native());
    if (!text) return std::unexpected(std::move(text.error()));

    auto saved = change_folder_list(folders, settings, project_id,
                                    [&](std::vector<std::string>& list) -> std::expected<void, std::string> {
                                        // Tested before the limit, so adding a known folder again
                                        // succeeds even when the list is full.
                                        if (std::find(list.begin(), list.end(), *text) != list.end()) return {};
                                        if (list.size() >= max_sql_folders_per_project) {
                                            return std::unexpected(std::string("A project can contain at most ") + std::to_string(max_sql_folders_per_project) + " SQL folders.");
                                        }
                                        list.push_back(*text);
                                        // Sorting makes the saved list, and the order in which
                                        // roots are scanned, independent of the order of adding.
                                        std::sort(list.begin(), list.end());
                                        return {};
                                    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return scan_project_sql_folders(project_id, *saved, {});
}

std::expected<ProjectSqlFiles, std::string> remove_project_sql_folder_body(ProjectSqlFolders& folders,
                                                                           std::string_view project_id,
                                                                           const std::filesystem::path& settings,
                                                                           std::string_view path) {
    if (auto valid = validate_project_id(project_id); !valid) return std::unexpected(std::move(valid.error()));
    auto saved = change_folder_list(folders, settings, project_id,
                                    [&](std::vector<std::string>& list) -> std::expected<void, std::string> {
                                        // The path is compared as text and not looked up on disk,
                                        // so a folder that no longer exists can still be removed.
                                        std::erase(list, path);
                                        return {};
                                    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return scan_project_sql_folders(project_id, *saved, {});
}

std::expected<void, std::string> forget_project_sql_folders(ProjectSqlFolders& folders,
                                                            const std::filesystem::path& settings,
                                                            std::string_view project_id) {
    if (auto valid = validate_project_id(project_id); !valid) return valid;
    // Does not go through change_folder_list, whose indexing would create the very entry that is
    // to go.
    auto held = folders.lock.lock();
    if (!held) return text::failure(project_sql_folders_unavailable);
    auto config = load_sql_folder_settings(settings);
    if (!config) return std::unexpected(std::move(config.error()));
    if (config->projects.erase(std::string(project_id)) == 0) return {};
    return save_sql_folder_settings(settings, *config);
}

}  // namespace sorvel::project_sql
