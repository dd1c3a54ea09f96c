#pragma once

// Validation of a downloaded update archive before it may be installed: a
// gzip-compressed tar of one install tree "sorvel/" (bin/sorvel,
// libexec/sorvel/sorvel-credentials, share/sorvel/...) with plain files and
// folders only, within fixed limits; its credential broker byte-identical to
// the one this application carries; its build identity naming the release's
// version; and every file listed with its SHA-256 in the tree's own manifest,
// which the archive's signature covers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace sorvel::updates {

inline constexpr std::string_view update_top_folder = "sorvel";
inline constexpr std::size_t update_entry_limit = 10'000;
inline constexpr std::uint64_t update_expanded_limit = 536'870'912;  // bytes, sum of entry sizes
inline constexpr unsigned update_forbidden_mode_bits = 07022;         // setuid, setgid, sticky, group and other write
inline constexpr std::string_view update_broker_path = "libexec/sorvel/sorvel-credentials";
inline constexpr std::string_view update_executable_path = "bin/sorvel";
inline constexpr std::string_view update_identity_path = "share/sorvel/Sorvel-build.json";
inline constexpr std::string_view update_manifest_path = "share/sorvel/Sorvel-files.sha256";

inline constexpr const char* unsupported_entries = "The update archive has unsupported paths, links or permissions.";
inline constexpr const char* expanded_too_large = "The expanded update is too large.";
inline constexpr const char* identity_differs = "The update application identity or version differs from its signed release.";
inline constexpr const char* not_accepted = "The update is not accepted as the expected signed Sorvel application.";

// An unpacked, validated install tree in a private folder; the folder is
// removed when this is dropped unless the tree was moved away.
class UnpackedUpdate {
public:
    UnpackedUpdate() = default;
    explicit UnpackedUpdate(std::filesystem::path folder, std::string manifest_digest = {})
        : folder_(std::move(folder)), manifest_digest_(std::move(manifest_digest)) {}
    UnpackedUpdate(UnpackedUpdate&& other) noexcept
        : folder_(std::exchange(other.folder_, {})), manifest_digest_(std::move(other.manifest_digest_)) {}
    UnpackedUpdate& operator=(UnpackedUpdate&&) = delete;
    ~UnpackedUpdate();

    std::filesystem::path tree() const { return folder_ / update_top_folder; }
    const std::filesystem::path& folder() const { return folder_; }
    // SHA-256 (hex) of the manifest as the signed archive holds it.
    const std::string& manifest_digest() const { return manifest_digest_; }

private:
    std::filesystem::path folder_;
    std::string manifest_digest_;
};

// Unpacks and validates the archive in a new private folder ".tmp" + 6
// random letters or digits inside `parent`. The credential broker, the build
// identity and the manifest are judged as the archive holds them; the other
// files on disk against the manifest. Answers the first failed check's
// sentence; nothing is left behind on failure.
std::expected<UnpackedUpdate, std::string> unpack_update_archive(std::string_view archive, std::string_view version,
                                                                 std::string_view carried_broker,
                                                                 const std::filesystem::path& parent);

// The check the download runs: unpacks into the user's temporary folder
// ($TMPDIR, else /tmp) and removes it again.
std::expected<void, std::string> verify_update_archive(std::string_view archive, std::string_view version,
                                                       std::string_view carried_broker);

}  // namespace sorvel::updates
