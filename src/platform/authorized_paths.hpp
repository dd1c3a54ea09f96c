#pragma once

// The paths the user picked in a native dialog during this run: a file
// command accepts a path from the interface only when it is one of them.
// Members are kept in the form normalize_authorized_path gives them and
// compared by components; nothing is removed or written to disk.

#include <filesystem>
#include <set>
#include <string>

#include "common/guarded.hpp"

namespace sorvel::platform {

struct AuthorizedPaths {
    Guarded<std::set<std::string>> members;
};

// The canonical path; else, for a name in an existing folder, the canonical
// folder joined with the name; else the path as given. Never fails.
std::string normalize_authorized_path(const std::filesystem::path& path);

// Records the path; nothing while the set's lock is abandoned.
void authorize_path(AuthorizedPaths& set, const std::filesystem::path& path);

// False also while the set's lock is abandoned.
bool is_authorized_path(AuthorizedPaths& set, const std::filesystem::path& path);

}  // namespace sorvel::platform
