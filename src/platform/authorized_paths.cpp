/*
 * Reduces a path to one canonical string, used as the key both when a path is recorded and when it
 * is looked up, so different spellings of the same file match.
 */
#include "platform/authorized_paths.hpp"

#include "platform/path_rules.hpp"

namespace sorvel::platform {

std::string normalize_authorized_path(const std::filesystem::path& path) {
    if (auto canonical = real_path(path)) return join_components(path_components(canonical->native()));
    auto components = path_components(path.native());
    if (plain_file_name(path.native())) {
        auto parent = join_components(std::span(components).first(components.size() - 1));
        // Covers a file still to be created: if /home/u links to /data/u, /home/u/out.dump becomes
        // /data/u/out.dump, the key it also has once it exists as a regular file.
        if (auto folder = real_path(parent.empty() ? "." : parent)) {
            return join_components(path_components((*folder / std::string(components.back())).native()));
        }
    }
    return join_components(components);
}

void authorize_path(AuthorizedPaths& set, const std::filesystem::path& path) {
    auto members = set.members.lock();
    if (!members) return;
    (*members)->insert(normalize_authorized_path(path));
}

bool is_authorized_path(AuthorizedPaths& set, const std::filesystem::path& path) {
    std::string key = normalize_authorized_path(path);
    auto members = set.members.lock();
    if (!members) return false;
    return (*members)->contains(key);
}

}  // namespace sorvel::platform
