#pragma once

// Reading and saving the cloud AI settings under the state's lock: the cached
// config, the session key held for this run only, and the revision that lets
// several windows edit without overwriting each other.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ai/cloud/cloud_config.hpp"
#include "ai/settings_file.hpp"
#include "ai/state.hpp"

namespace sorvel::ai {

inline constexpr const char* settings_unavailable = "AI settings are unavailable.";
inline constexpr const char* settings_changed_elsewhere =
    "Cloud settings changed in another window. Reload the saved settings before saving your changes.";

// ai-cloud.json in the application data directory of `identifier`.
std::expected<std::filesystem::path, std::string> cloud_config_path(const std::string& identifier);

// The config (read and cached on first use), whether a session key is held, the revision.
std::expected<CloudStatus, std::string> cloud_config_snapshot(CloudState& state, const std::filesystem::path& path);

// Saves when `expected_revision` is still current. `session_key`: none keeps
// the held key while the base URL stays and no secret source is named; an
// empty text clears it.
std::expected<CloudStatus, std::string> save_cloud_config(CloudState& state, const std::filesystem::path& path,
                                                          const CloudConfig& config,
                                                          const std::optional<std::string>& session_key,
                                                          std::uint64_t expected_revision);

// What one cloud turn runs under, copied when it starts.
struct CloudTurnSettings {
    CloudConfig config;
    std::optional<std::string> session_api_key;
    std::uint64_t revision = 0;
    std::shared_ptr<RevisionFeed> feed;
};

// The settings of a turn about to start; refused unless cloud AI is enabled and approved.
std::expected<CloudTurnSettings, std::string> require_cloud_approval(CloudState& state, const std::filesystem::path& path);

inline constexpr const char* cloud_not_approved =
    "Enable cloud AI and approve sending SQL and schema context in AI settings first.";

}  // namespace sorvel::ai
