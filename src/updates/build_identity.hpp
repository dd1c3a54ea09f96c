#pragma once

// Sorvel-build.json, the build identity written into share/sorvel when the
// application is built: which sources it was built from.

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

}  // namespace sorvel::updates
