#pragma once

// Sorvel-build.json, the build identity written into share/sorvel when the
// application is built: which sources it was built from and which version
// they make. Sorvel-update.json beside it names the update server and the key
// that signs releases (the build's settings, carried by every install and by
// every signed update).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::updates {

inline constexpr std::size_t build_identity_limit = 4'096;  // bytes
inline constexpr std::string_view build_identity_file = "Sorvel-build.json";

struct BuildIdentity {
    std::string version;
    std::string revision;     // 40 hex digits
    std::string source_hash;  // 64 hex digits
    bool dirty = false;
};

// The identity when the text is at most 4,096 bytes of one JSON object with
// the four members once each, of their types, and hashes of their lengths.
// The version is not compared here.
std::optional<BuildIdentity> read_build_identity(std::string_view text);

// The resource folder of the running install: <prefix>/share/sorvel.
std::filesystem::path resource_folder();

// The version the running install names in its build identity, read once;
// the version compiled in when the identity is missing or unreadable.
const std::string& running_version();

inline constexpr std::string_view update_settings_file = "Sorvel-update.json";

struct UpdateServerSettings {
    std::string endpoint;    // the release manifest's address; empty: no update server
    std::string public_key;  // minisign public key
};

// {"endpoint": text, "publicKey": text} in at most 4,096 bytes, each member
// once; nothing otherwise.
std::optional<UpdateServerSettings> read_update_settings(std::string_view text);

// The running install's update settings, read once; none configured when the
// file is missing or unreadable (a check then fails with its sentence).
const UpdateServerSettings& installed_update_settings();

}  // namespace sorvel::updates
