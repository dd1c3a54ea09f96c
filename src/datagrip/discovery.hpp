#pragma once

// DataGrip data-source files below the home directory: the global files of
// each DataGrip configuration folder and the projects it lists as recent.

#include <filesystem>
#include <vector>

#include "datagrip/records.hpp"

namespace sorvel::datagrip {

inline constexpr std::size_t max_discovered_files = 1000;

// Never fails: what cannot be read is skipped. Blocking.
std::vector<DataGripLocation> find_datagrip_configurations(const std::filesystem::path& home);

}  // namespace sorvel::datagrip
