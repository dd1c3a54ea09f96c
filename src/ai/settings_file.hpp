#pragma once

// Saving one of the AI settings files in the application data directory:
// the folder is made if missing, must be a real folder, the file a regular
// file (never a link), and the new text replaces it atomically.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvel::ai {

inline constexpr const char* storage_not_created = "AI settings storage could not be created.";
inline constexpr const char* storage_not_regular = "AI settings storage must be a regular directory and file.";
inline constexpr const char* settings_not_encoded = "AI settings could not be encoded.";
inline constexpr const char* settings_not_saved = "AI settings could not be saved.";
inline constexpr const char* settings_not_installed = "AI settings could not be installed.";

std::expected<void, std::string> save_settings_file(const std::filesystem::path& path, std::string_view text);

}  // namespace sorvel::ai
