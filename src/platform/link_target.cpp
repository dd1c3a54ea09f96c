/*
 * Inspects a path with lstat, which does not follow a final link, and calls real_path only for
 * links. is_dangling_link reuses that verdict, while link_destination reads a single hop as text,
 * so it also works when the target is gone.
 */
#include "platform/link_target.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/path_rules.hpp"

namespace sorvel::platform {

std::expected<std::filesystem::path, LinkTargetFailure> write_target(const std::filesystem::path& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return path;  // not there yet: the writer says why it cannot be
        return std::unexpected(LinkTargetFailure::uninspectable);
    }
    if (!S_ISLNK(entry.st_mode)) return path;
    auto resolved = real_path(path);
    if (!resolved) {
        return std::unexpected(resolved.error() == ENOENT ? LinkTargetFailure::dangling : LinkTargetFailure::unresolvable);
    }
    return std::move(*resolved);
}

bool is_dangling_link(const std::filesystem::path& path) {
    const auto target = write_target(path);
    return !target && target.error() == LinkTargetFailure::dangling;
}

std::filesystem::path link_destination(const std::filesystem::path& path) {
    std::error_code error;
    auto named = std::filesystem::read_symlink(path, error);
    if (error) return path;
    // For a link /a/b holding "../c" this gives /a/../c, which normalizes to /c.
    if (named.is_relative()) named = path.parent_path() / named;
    return named.lexically_normal();
}

}  // namespace sorvel::platform
