#pragma once

// The update server as the updater sees it: the release manifest, the
// download address rule and the archive download, over HTTPS with the
// shared HTTP client.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updates/status.hpp"

namespace sorvel::updates {

// The manifest this platform's entry is read from: "platforms"."linux-x86_64".
inline constexpr std::string_view update_platform = "linux-x86_64";
inline constexpr std::size_t manifest_limit = 1'048'576;  // bytes

struct UpdaterSettings {
    std::string endpoint;    // the release manifest's address
    std::string public_key;  // minisign public key
    std::string ca_file;     // empty: the system's trusted authorities
};

// Fetches the manifest; answers the newer release, nothing when the running
// version is current, or the technical cause of a failure.
std::expected<std::optional<Release>, std::string> fetch_release(const UpdaterSettings& settings,
                                                                   std::string_view current_version,
                                                                   std::chrono::seconds time_limit);

// Reads a manifest document (exposed for its own tests).
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view document,
                                                                   std::string_view current_version);

// -1, 0 or 1 as `a` is older than, the same as or newer than `b` (semantic
// versions, an optional leading "v"); nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// https, a host, no user name, password or fragment.
bool safe_download_address(std::string_view url);

// Called for every received chunk with its length and the announced size;
// answering false stops the download.
using ChunkProgress = std::function<bool(std::size_t length, std::optional<std::uint64_t> announced)>;

struct DownloadFailure {
    bool stopped = false;  // the progress callback stopped it
    std::string cause;
};

// GET of the release's archive with "Accept: application/octet-stream" and the
// release's time limit; the body is kept up to `limit` + 1 bytes (more stops it).
std::expected<std::string, DownloadFailure> download_archive(const Release& release, std::uint64_t limit,
                                                             const ChunkProgress& progress);

}  // namespace sorvel::updates
