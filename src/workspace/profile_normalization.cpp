/*
 * Turns a list of data sources into the form that is stored, or fails as a whole with one
 * sentence. Each profile has its id, credential sources and connection texts checked, then loses
 * its supplied secrets, and only then enters the result. Profiles with the same id are merged
 * along the way.
 */
#include "workspace/profile_normalization.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "secret_sources/source_check.hpp"
#include "workspace/connection_fields.hpp"

namespace sorvel::workspace {
namespace {

// Notices that only made sense while a supplied secret was present.
constexpr std::array<std::string_view, 4> supplied_password_notices{
    "A supplied password is available for this session only and will not be saved.",
    "Supplied SSH passwords and passphrases are available for this session only and will not be saved.",
    "A supplied password is included in this import. Sorvel saves credentials separately from connection "
    "settings.",
    "Supplied SSH passwords and passphrases are included in this import. Sorvel saves credentials separately "
    "from connection settings.",
};

// A profile without credential sources passes, as does each of the three sources left unset; the
// first invalid one gives the error.
std::expected<void, std::string> check_sources(const model::ConnectionConfig& config) {
    if (!config.credential_sources) return {};
    const auto& sources = *config.credential_sources;
    for (const auto* source : {&sources.database_password, &sources.ssh_password, &sources.ssh_passphrase}) {
        if (!*source) continue;
        if (auto checked = secret_sources::validate_secret_source(**source); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    return {};
}

void strip_supplied_secrets(model::ImportedSource& profile) {
    auto& config = profile.config;
    config.password.clear();
    if (config.ssh) {
        config.ssh->password.clear();
        config.ssh->passphrase.clear();
    }
    // Only a source for the database password lifts the requirement: a profile with just an SSH
    // password source still has requires_password set.
    profile.requires_password = !(config.credential_sources && config.credential_sources->database_password);
    // A notice is dropped only when its whole text equals one in the list, so a change of wording
    // where it is produced must be repeated there. Other warnings stay in their order.
    std::erase_if(profile.warnings, [](const std::string& warning) {
        return std::find(supplied_password_notices.begin(), supplied_password_notices.end(), warning) !=
               supplied_password_notices.end();
    });
}

}  // namespace

std::expected<std::vector<model::ImportedSource>, std::string> normalize_connection_profiles(
    std::vector<model::ImportedSource> profiles) {
    // Counted before duplicates are merged, so 1,001 profiles are refused even if they share one
    // id.
    if (profiles.size() > max_connection_profiles) return std::unexpected(std::string(too_many_profiles));
    std::vector<model::ImportedSource> result;
    result.reserve(profiles.size());
    // Maps an id to its index in result. The indexes stay right because result only grows and
    // entries are replaced in place.
    std::map<std::string, std::size_t, std::less<>> positions;
    for (auto& profile : profiles) {
        if (profile.id.empty() || profile.id.size() > max_profile_id_bytes) {
            return std::unexpected(std::string(invalid_profile_id));
        }
        if (auto checked = check_sources(profile.config); !checked) return std::unexpected(checked.error());
        // Only length and characters matter here, so a profile with a blank host or port 0 can
        // still be stored.
        if (auto checked = check_connection_text(profile.config); !checked) return std::unexpected(checked.error());
        strip_supplied_secrets(profile);
        // Profiles A, B and a second A give two entries: the second A at index 0 and B at index 1.
        if (auto earlier = positions.find(profile.id); earlier != positions.end()) {
            result[earlier->second] = std::move(profile);
        } else {
            // The id is copied into the map before the profile is moved away; the other order
            // would read a moved-from id.
            positions.emplace(profile.id, result.size());
            result.push_back(std::move(profile));
        }
    }
    return result;
}

}  // namespace sorvel::workspace
