#pragma once

// Which installed assistants the user approved (ai-installed.json), with a
// revision per change so that a window acts only on what it last saw.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ai/installed_provider.hpp"

namespace sorvel::ai {

inline constexpr std::size_t max_grants_bytes = 4096;
inline constexpr std::string_view grants_file_name = "ai-installed.json";

inline constexpr const char* grants_unavailable = "Installed assistant settings are unavailable.";
inline constexpr const char* grants_not_regular = "Installed assistant permissions must be a readable regular file.";
inline constexpr const char* grants_not_read = "Cannot read installed assistant permissions.";
inline constexpr const char* grants_invalid = "Installed assistant permissions are invalid.";
inline constexpr const char* grants_changed_elsewhere =
    "Installed assistant settings changed in another window. Reload settings before saving.";
inline constexpr const char* grants_revision_invalid = "Installed assistant settings revision is invalid.";

struct GrantSettings {
    std::uint64_t revision = 0;
    std::array<bool, 3> approved{};                          // by provider
    std::array<std::optional<std::uint64_t>, 3> revisions{};  // by provider

    bool operator==(const GrantSettings&) const = default;
    std::uint64_t revision_of(InstalledProvider provider) const {
        return revisions[static_cast<std::size_t>(provider)].value_or(0);
    }
};

std::expected<std::filesystem::path, std::string> grants_path(const std::string& identifier);

// No file: revision 0 and nothing approved.
std::expected<GrantSettings, std::string> read_grants(const std::filesystem::path& path);

// Compact, members revision, approved, revisions; names in codex, gemini, claude order.
std::string grants_text(const GrantSettings& settings);

std::expected<void, std::string> write_grants(const std::filesystem::path& path, const GrantSettings& settings);

// The settings after (dis)approving; the same settings when nothing changes.
std::expected<GrantSettings, std::string> change_grant(const GrantSettings& settings, InstalledProvider provider,
                                                       bool approved);

struct Grants;

// The settings, read into the state on first use (a failed read caches nothing).
std::expected<GrantSettings, std::string> load_grants(Grants& grants, const std::filesystem::path& path);

// Approves or withdraws when `expected_revision` is still current; a change
// is written, then announced on the assistant's feed. The settings after it.
std::expected<GrantSettings, std::string> configure_grant(Grants& grants, const std::filesystem::path& path,
                                                          InstalledProvider provider, bool approved,
                                                          std::uint64_t expected_revision);

}  // namespace sorvel::ai
