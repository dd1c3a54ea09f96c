#pragma once

// The form in which data sources are stored: within the limits of a stored
// list, with checked credential sources, without any secret supplied in clear.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "model/data_source.hpp"

namespace sorvel::workspace {

inline constexpr std::size_t max_connection_profiles = 1000;
inline constexpr std::size_t max_profile_id_bytes = 512;

inline constexpr const char* too_many_profiles = "Connection profiles exceed the 1,000 profile limit.";
inline constexpr const char* invalid_profile_id = "A saved profile has an invalid identifier.";

// Strips supplied passwords, recomputes requiresPassword, drops the notices
// about supplied passwords and lets a later profile replace an earlier one
// with the same id in its place. Fails as a whole.
std::expected<std::vector<model::ImportedSource>, std::string> normalize_connection_profiles(
    std::vector<model::ImportedSource> profiles);

}  // namespace sorvel::workspace
