#pragma once

// DataGrip data-source files below the home directory: the global files of
// each DataGrip configuration folder and the projects it lists as recent.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datagrip/records.hpp"

namespace sorvel::datagrip {

inline constexpr std::size_t max_discovered_files = 1000;

// Never fails: folders that cannot be read are skipped. Blocking.
std::vector<DataGripLocation> find_datagrip_configurations(const std::filesystem::path& home);

// The same, handing each listed file's import to `imported` in list order, so
// that a caller who needs the data sources does not import the file again.
using DiscoveredImport = std::function<void(const DataGripLocation&, const DataGripImportResult&)>;
std::vector<DataGripLocation> find_datagrip_configurations(const std::filesystem::path& home, const DiscoveredImport& imported);

// The listed files together with the data-source files found that give
// nothing to import (unreadable, malformed, no usable PostgreSQL source),
// each with its reason, in the same order.
DataGripDiscovery discover_datagrip_files(const std::filesystem::path& home, const DiscoveredImport& imported = {});

// The warning that names an unusable file in a report.
std::string unusable_file_warning(const UnusableDataGripFile& file);

}  // namespace sorvel::datagrip
