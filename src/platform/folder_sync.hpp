#pragma once

// Making a rename durable: the folder that holds the new name is synced too.

#include <expected>
#include <filesystem>

namespace sorvel::platform {

// fsync of the folder itself. Fails with errno.
std::expected<void, int> sync_folder(const std::filesystem::path& folder);

}  // namespace sorvel::platform
