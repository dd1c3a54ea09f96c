#pragma once

// The application data folder as the user's own: the folder (or the folder a
// link names) must belong to the user and must not be writable by others,
// since another user could have planted files in it (a socket, a workspace,
// a model). An owned folder that others may read is made owner-only (0755
// becomes 0700).

#include <expected>
#include <filesystem>
#include <string>

namespace sorvel::platform {

// Nothing to do for a folder that does not exist yet: it is created
// owner-only when first needed. Otherwise a sentence naming the folder.
std::expected<void, std::string> secure_private_folder(const std::filesystem::path& folder);

}  // namespace sorvel::platform
