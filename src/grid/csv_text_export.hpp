#pragma once

// Saving CSV text the interface prepared: written byte for byte to a
// temporary sibling of the destination (".sorvel-csv-" and six random
// characters), readable by its owner alone like every result export (rows
// may hold what others must not read), which takes over a replaced file's
// permissions and metadata,
// is synchronised and then renamed over the destination. The destination
// changes only by that rename; every failure removes the temporary file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvel::grid {

inline constexpr std::size_t max_csv_text_bytes = 30'000'000;
inline constexpr std::string_view temporary_csv_prefix = ".sorvel-csv-";

inline constexpr std::string_view csv_too_large_sentence = "This CSV is too large to export.";
inline constexpr std::string_view csv_folder_sentence = "Select a CSV destination folder.";
inline constexpr std::string_view csv_regular_file_sentence = "Select a regular CSV file destination.";
// The destination named, then the operating system's reason.
inline constexpr std::string_view csv_write_failed_sentence = "The CSV file {} could not be written: {}.";
inline constexpr std::string_view csv_metadata_sentence = "The CSV file's permissions and metadata could not be preserved: {}";

// The size check made before any dialog is shown.
std::expected<void, std::string> check_csv_text_size(std::string_view csv);

// Writes `csv` to `destination` (a path the user chose). Failures are
// sentences; one the system reports names the file and the system's reason.
std::expected<void, std::string> save_csv_text(const std::filesystem::path& destination, std::string_view csv);

}  // namespace sorvel::grid
