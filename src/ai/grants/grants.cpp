/*
 * Keeps the per-provider approvals in a small JSON file and in a cache guarded by a lock. Reading
 * goes from bounded text through a strict record to arrays indexed by the provider's enum value,
 * and writing goes the other way. The cache is filled from disk on first use and serves later
 * calls. A change is checked against the caller's revision, written, stored in the cache and
 * published, in that order.
 */
#include "ai/grants/grants.hpp"

#include <limits>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/settings_file.hpp"
#include "ai/state.hpp"
#include "model/record_form.hpp"
#include "platform/bounded_file.hpp"
#include "platform/paths.hpp"

namespace sorvel::ai {
namespace detail {

// The file as written, before its names are checked.
struct GrantsFile {
    std::uint64_t revision = 0;
    std::vector<InstalledProvider> approved;
    // Keyed by the raw name, so an unknown provider gets this far and is refused later by
    // read_grants.
    std::map<std::string, std::uint64_t> revisions;
};

}  // namespace detail
namespace {

std::optional<InstalledProvider> provider_named(std::string_view name) {
    for (auto provider : installed_providers) {
        if (provider_name(provider) == name) return provider;
    }
    return std::nullopt;
}

}  // namespace
}  // namespace sorvel::ai

namespace sorvel::model {
using enum Presence;
template <>
struct Record<ai::detail::GrantsFile> {
    static constexpr std::string_view expecting = "struct Settings";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"revision", &ai::detail::GrantsFile::revision, required},
        Member{"approved", &ai::detail::GrantsFile::approved, required},
        Member{"revisions", &ai::detail::GrantsFile::revisions, defaulted},
    };
};
template <>
struct Form<ai::detail::GrantsFile> : RecordForm<ai::detail::GrantsFile> {};
template struct RecordForm<ai::detail::GrantsFile>;
}  // namespace sorvel::model

namespace sorvel::ai {

std::expected<std::filesystem::path, std::string> grants_path(const std::string& identifier) {
    auto directory = platform::application_data_directory(identifier);
    if (!directory) return std::unexpected(grants_unavailable);
    return *directory / grants_file_name;
}

std::expected<GrantSettings, std::string> read_grants(const std::filesystem::path& path) {
    using platform::FileReadFailure;
    auto text = platform::read_bounded_file(path, {.limit = max_grants_bytes, .follow_links = false});
    if (!text) {
        switch (text.error()) {
        case FileReadFailure::not_found:
            // A missing file is a valid start: the first change then produces revision 1. The
            // failures below are errors instead, so unreadable approvals are not taken for an
            // empty set.
            return GrantSettings{};
        case FileReadFailure::open_failed:
        case FileReadFailure::read_failed:
            return std::unexpected(grants_not_read);
        case FileReadFailure::inspect_failed:
        case FileReadFailure::not_regular:
        case FileReadFailure::too_large:
            return std::unexpected(grants_not_regular);
        }
    }
    auto file = model::read_json_text<detail::GrantsFile>(*text);
    if (!file) return std::unexpected(grants_invalid);
    GrantSettings settings;
    settings.revision = file->revision;
    // A provider listed twice just sets the same flag again.
    for (auto provider : file->approved) settings.approved[static_cast<std::size_t>(provider)] = true;
    for (const auto& [name, revision] : file->revisions) {
        auto provider = provider_named(name);
        // One unknown name rejects the whole file rather than dropping that entry.
        if (!provider) return std::unexpected(grants_invalid);
        settings.revisions[static_cast<std::size_t>(*provider)] = revision;
    }
    // An approved provider without a revision of its own takes the file's: revision 7 with codex
    // approved and no entry for it gives codex revision 7. Providers that are not approved stay
    // empty, which revision_of reports as 0.
    for (std::size_t i = 0; i < settings.approved.size(); ++i) {
        if (settings.approved[i] && !settings.revisions[i]) settings.revisions[i] = settings.revision;
    }
    return settings;
}

std::string grants_text(const GrantSettings& settings) {
    // ordered_json keeps insertion order, so the order of the next three assignments is the member
    // order in the file.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["revision"] = settings.revision;
    document["approved"] = nlohmann::ordered_json::array();
    document["revisions"] = nlohmann::ordered_json::object();
    for (auto provider : installed_providers) {
        const auto index = static_cast<std::size_t>(provider);
        if (settings.approved[index]) document["approved"].push_back(provider_name(provider));
        // Independent of the approval: a provider withdrawn at revision 5 is absent from approved
        // but keeps its entry of 5.
        if (settings.revisions[index]) document["revisions"][std::string(provider_name(provider))] = *settings.revisions[index];
    }
    return document.dump();
}

std::expected<void, std::string> write_grants(const std::filesystem::path& path, const GrantSettings& settings) {
    std::string text;
    // The JSON library reports failures by throwing; callers of this function expect an error
    // value.
    try {
        text = grants_text(settings);
    } catch (const std::exception&) {
        return std::unexpected(settings_not_encoded);
    }
    return save_settings_file(path, text);
}

std::expected<GrantSettings, std::string> change_grant(const GrantSettings& settings, InstalledProvider provider,
                                                       bool approved) {
    const auto index = static_cast<std::size_t>(provider);
    if (settings.approved[index] == approved) return settings;
    // Adding one to the maximum would wrap to 0, and revisions could then repeat and match an
    // outdated expectation.
    if (settings.revision == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(grants_revision_invalid);
    GrantSettings changed = settings;
    // Approving gemini at revision 4 gives file revision 5 and gemini revision 5, while the other
    // providers keep their own numbers.
    changed.revision = settings.revision + 1;
    changed.approved[index] = approved;
    changed.revisions[index] = changed.revision;
    return changed;
}

namespace {

// The returned pointer leads into the cache itself, so it may be used only while the caller holds
// the settings lock.
std::expected<GrantSettings*, std::string> cached_grants(std::optional<GrantSettings>& cached,
                                                        const std::filesystem::path& path) {
    if (!cached) {
        auto read = read_grants(path);
        // Returns before the cache is assigned, so the next call tries the file again.
        if (!read) return std::unexpected(read.error());
        cached = std::move(*read);
    }
    return &*cached;
}

}  // namespace

std::expected<GrantSettings, std::string> load_grants(Grants& grants, const std::filesystem::path& path) {
    auto locked = grants.settings.lock();
    if (!locked) return std::unexpected(grants_unavailable);
    auto settings = cached_grants(**locked, path);
    if (!settings) return std::unexpected(settings.error());
    // Hands out a copy made under the lock, which the caller can keep after the lock is released.
    return **settings;
}

std::expected<GrantSettings, std::string> configure_grant(Grants& grants, const std::filesystem::path& path,
                                                          InstalledProvider provider, bool approved,
                                                          std::uint64_t expected_revision) {
    // Held through the write and the announcement: changes never interleave.
    auto locked = grants.settings.lock();
    if (!locked) return std::unexpected(grants_unavailable);
    auto settings = cached_grants(**locked, path);
    if (!settings) return std::unexpected(settings.error());
    // Compared under the same lock as the write, so no other change can slip in between. A caller
    // that expects 3 when 4 is current is refused even if its request would change nothing.
    if ((*settings)->revision != expected_revision) return std::unexpected(grants_changed_elsewhere);
    auto changed = change_grant(**settings, provider, approved);
    if (!changed) return std::unexpected(changed.error());
    // Nothing changed, so there is no write, no new revision and no announcement.
    if (*changed == **settings) return *changed;
    // The write comes before the cache is updated: if it fails, the cache still holds the old
    // settings and revision.
    if (auto written = write_grants(path, *changed); !written) return std::unexpected(written.error());
    **settings = *changed;
    // Only this provider's feed is told, and the published number equals both the file's and the
    // provider's new revision.
    grants.changes[static_cast<std::size_t>(provider)]->publish(changed->revision);
    return *changed;
}

}  // namespace sorvel::ai
