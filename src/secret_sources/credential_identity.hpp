#pragma once

// The name of one keyring item: the service of this application and the
// account ["<project id>","<data source id>"].

#include <expected>
#include <string>
#include <string_view>

namespace sorvel::secret_sources {

struct CredentialIdentity {
    std::string service;
    std::string account;
};

inline constexpr std::size_t maximum_identity_part = 512;
inline constexpr std::string_view credential_service_suffix = ".sorvel.credentials.v1";

// Each part must be non-blank after trimming, at most 512 bytes and free of
// the control characters U+0000 to U+001F and U+007F to U+009F; otherwise
// "The credential identity is invalid.".
std::expected<CredentialIdentity, std::string> credential_identity(std::string_view identifier,
                                                                   std::string_view project_id,
                                                                   std::string_view profile_id);

}  // namespace sorvel::secret_sources
