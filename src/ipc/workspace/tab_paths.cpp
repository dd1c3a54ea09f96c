/*
 * Admits tab paths in two steps: authorize_tab_paths fills a shared authorized set, and
 * check_project_tab_paths accepts a path found there or else asks the project's folder check.
 */
#include "ipc/workspace/tab_paths.hpp"

#include "platform/authorized_paths.hpp"

namespace sorvel::ipc {

void authorize_tab_paths(project_sql::AuthorizedSqlPaths& authorized, const std::vector<model::ProjectWorkspace>& projects) {
    for (const auto& project : projects) {
        for (const auto& tab : project.tabs) {
            // A tab without a path has nothing to authorize.
            if (!tab.path) continue;
            platform::authorize_path(authorized, *tab.path);
        }
    }
}

std::expected<void, std::string> check_project_tab_paths(const WorkspaceParts& parts, const model::ProjectWorkspace& project) {
    for (const auto& tab : project.tabs) {
        if (!tab.path || platform::is_authorized_path(parts.authorized_paths, *tab.path)) continue;
        // Without a project_file callback the answer is a plain no, leaving the authorized set as
        // the only way in.
        auto inside = parts.project_file ? parts.project_file(project.id, *tab.path) : std::expected<bool, std::string>(false);
        if (!inside) return std::unexpected(std::move(inside.error()));
        if (!*inside) return std::unexpected(std::string(tab_path_not_trusted));
    }
    return {};
}

}  // namespace sorvel::ipc
