#pragma once

// Where the application's files live: its data and cache folders, the user's home, the running executable.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvel::platform {

// The application data directory: $XDG_DATA_HOME/<identifier>, or
// ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not absolute.
// Fails when neither XDG_DATA_HOME nor HOME gives an absolute folder, or when
// an existing folder is not the user's own (secure_private_folder), which
// also makes an owned folder owner-only.
std::expected<std::filesystem::path, std::string> application_data_directory(const std::string& identifier);

// The folder for caches that may be thrown away: $XDG_CACHE_HOME/<identifier>
// or ~/.cache/<identifier>.
std::expected<std::filesystem::path, std::string> application_cache_directory(const std::string& identifier);

// The user's home folder: HOME when set and not empty, else the user database's entry.
std::optional<std::string> home_directory();

// The directory holding the running executable (bin/ of the install prefix).
std::filesystem::path executable_directory();

}  // namespace sorvel::platform
