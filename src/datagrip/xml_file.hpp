#pragma once

// Reading one DataGrip XML file as UTF-8 text, each failure with its sentence.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace sorvel::datagrip {

// Largest DataGrip XML file (or text) accepted; exactly this size is fine.
inline constexpr std::size_t datagrip_xml_limit = 8 * 1024 * 1024;

inline constexpr const char* xml_file_unopenable = "The selected DataGrip configuration could not be opened.";
inline constexpr const char* xml_file_not_regular = "The selected DataGrip configuration must be a regular file.";
inline constexpr const char* xml_file_uninspectable = "Could not inspect the selected file.";
inline constexpr const char* xml_file_unreadable = "Could not read the selected DataGrip configuration.";
inline constexpr const char* xml_too_large = "DataGrip XML exceeds the 8 MiB import limit.";
inline constexpr const char* xml_not_utf8 = "DataGrip configuration must be UTF-8 XML.";

// Reads one DataGrip XML file (links followed) as UTF-8 text: a regular file
// of at most 8 MiB, judged on the path and again on the open file.
std::expected<std::string, std::string> read_datagrip_xml_file(const std::filesystem::path& path);

}  // namespace sorvel::datagrip
