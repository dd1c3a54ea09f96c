/*
 * Keeps the cloud AI settings in memory behind one lock: the config cached from its file, a
 * session key that is not written to that file, and a revision that grows by one with each save.
 * Snapshot, save and approval all take the lock and load the file if the cache is empty. A save
 * must name the current revision, which callers learn from the status returned by a snapshot or an
 * earlier save.
 */
#include "ai/cloud/cloud_settings.hpp"

#include "platform/paths.hpp"

namespace sorvel::ai {
namespace {

// Loads the file into the cache on first use; a failed read caches nothing.
std::expected<const CloudConfig*, std::string> cached_config(CloudSettings& settings,
                                                             const std::filesystem::path& path) {
    if (!settings.cached) {
        auto read = read_cloud_config(path);
        if (!read) return std::unexpected(read.error());
        settings.cached = std::move(*read);
    }
    // Points into the cache, so it may be used only while the caller holds the lock and before the
    // cache is replaced.
    return &*settings.cached;
}

// A secret source in the saved config drops the session key. Otherwise a given key replaces the
// old one, and an empty one clears it. With none given, the old key stays only if the base URL is
// unchanged and the previous config had no secret source, so a key entered for one server does not
// carry over to another.
std::optional<std::string> session_key_after_save(const CloudSettings& settings, const CloudConfig& saved,
                                                  const std::optional<std::string>& given) {
    if (saved.secret_source) return std::nullopt;
    if (given) return given->empty() ? std::nullopt : given;
    // Needs a filled cache, which save_cloud_config ensures before calling.
    const CloudConfig& before = *settings.cached;
    if (saved.base_url == before.base_url && !before.secret_source) return settings.session_api_key;
    return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> cloud_config_path(const std::string& identifier) {
    auto directory = platform::application_data_directory(identifier);
    if (!directory) return std::unexpected(storage_unavailable);
    return *directory / cloud_config_file_name;
}

std::expected<CloudStatus, std::string> cloud_config_snapshot(CloudState& state, const std::filesystem::path& path) {
    auto locked = state.settings.lock();
    if (!locked) return std::unexpected(settings_unavailable);
    auto config = cached_config(**locked, path);
    if (!config) return std::unexpected(config.error());
    return CloudStatus{**config, (*locked)->session_api_key.has_value(), state.revision->current()};
}

std::expected<CloudStatus, std::string> save_cloud_config(CloudState& state, const std::filesystem::path& path,
                                                          const CloudConfig& config,
                                                          const std::optional<std::string>& session_key,
                                                          std::uint64_t expected_revision) {
    if (auto valid = validate_cloud_config(config); !valid) return std::unexpected(valid.error());
    if (session_key) {
        if (auto valid = validate_session_api_key(*session_key); !valid) return std::unexpected(valid.error());
    }
    // Held to the end: saves are serialised and never interleave with a snapshot.
    auto locked = state.settings.lock();
    if (!locked) return std::unexpected(settings_unavailable);
    CloudSettings& settings = **locked;
    if (auto cached = cached_config(settings, path); !cached) return std::unexpected(cached.error());
    // If two callers both start from revision 4, the first save publishes 5 and the second, still
    // expecting 4, is refused instead of overwriting it.
    if (state.revision->current() != expected_revision) return std::unexpected(settings_changed_elsewhere);

    // Worked out before the cache is replaced, because it compares the new config with the old
    // one.
    auto next_key = session_key_after_save(settings, config, session_key);
    std::string text;
    try {
        text = model::write_json(config, model::JsonStyle::compact);
    } catch (const std::exception&) {
        return std::unexpected(settings_not_encoded);
    }
    // The file is written before memory changes, so a failed save leaves the cached config, key
    // and revision as they were.
    if (auto saved = save_settings_file(path, text); !saved) return std::unexpected(saved.error());

    const std::uint64_t revision = state.revision->current() + 1;
    settings.cached = config;
    settings.session_api_key = std::move(next_key);
    state.revision->publish(revision);
    return CloudStatus{config, settings.session_api_key.has_value(), revision};
}

std::expected<CloudTurnSettings, std::string> require_cloud_approval(CloudState& state,
                                                                    const std::filesystem::path& path) {
    auto locked = state.settings.lock();
    if (!locked) return std::unexpected(settings_unavailable);
    auto config = cached_config(**locked, path);
    if (!config) return std::unexpected(config.error());
    if (!(*config)->enabled || !(*config)->approved_for_sql_schema) return std::unexpected(cloud_not_approved);
    // The number is taken under the lock and travels with the revision object, so comparing them
    // later shows whether a save has happened since.
    return CloudTurnSettings{**config, (*locked)->session_api_key, state.revision->current(), state.revision};
}

}  // namespace sorvel::ai
