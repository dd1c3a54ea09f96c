#include "ipc/workspace/tab_paths.hpp"

#include <filesystem>
#include <system_error>

namespace sorvel::ipc {
namespace {

// The key form of a path: its canonical path; for a file that does not exist
// yet, the canonical parent joined with its name; else the path as given.
std::string key_form(const std::string& path) {
    std::error_code error;
    const std::filesystem::path given(path);
    auto canonical = std::filesystem::canonical(given, error);
    if (!error) return canonical.string();
    auto parent = std::filesystem::canonical(given.parent_path(), error);
    if (!error) return (parent / given.filename()).string();
    return path;
}

bool is_trusted(project_sql::AuthorizedSqlPaths& authorized, const std::string& path) {
    auto paths = authorized.paths.lock();
    return paths && (*paths)->contains(key_form(path));
}

}  // namespace

void authorize_tab_paths(project_sql::AuthorizedSqlPaths& authorized, const std::vector<model::ProjectWorkspace>& projects) {
    for (const auto& project : projects) {
        for (const auto& tab : project.tabs) {
            if (!tab.path) continue;
            const auto key = key_form(*tab.path);
            if (auto paths = authorized.paths.lock()) (*paths)->insert(key);
        }
    }
}

std::expected<void, std::string> check_project_tab_paths(const WorkspaceParts& parts, const model::ProjectWorkspace& project) {
    for (const auto& tab : project.tabs) {
        if (!tab.path || is_trusted(parts.authorized_paths, *tab.path)) continue;
        auto inside = parts.project_file ? parts.project_file(project.id, *tab.path) : std::expected<bool, std::string>(false);
        if (!inside) return std::unexpected(std::move(inside.error()));
        if (!*inside) return std::unexpected(std::string(tab_path_not_trusted));
    }
    return {};
}

}  // namespace sorvel::ipc
