#pragma once

// minisign signatures of update archives: Ed25519 over the archive itself
// ("Ed", the legacy form) or over its BLAKE2b-512 digest ("ED", prehashed),
// plus the global signature that binds the trusted comment.

#include <expected>
#include <string>
#include <string_view>

namespace sorvel::updates {

// `public_key`: the key's base64 line, the whole .pub file, or that file in
// base64. `signature`: the whole .sig file, or that file in base64. Answers
// the reason when the archive is not signed by the key.
std::expected<void, std::string> verify_minisign(std::string_view archive, std::string_view signature,
                                                 std::string_view public_key);

}  // namespace sorvel::updates
