#pragma once

// The value of one keyring item: the secrets of a data source with the
// targets they were saved for, as compact JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/connection.hpp"
#include "secret_sources/credential_secrets.hpp"
#include "secret_sources/credential_targets.hpp"

namespace sorvel::secret_sources {

inline constexpr std::uint64_t stored_credentials_version = 1;

struct StoredCredentials {
    std::uint64_t version = stored_credentials_version;
    DatabaseTarget database;
    std::optional<SshTarget> ssh;
    CredentialSecrets secrets;
};

// Compact JSON with the members version, database, ssh, secrets in order;
// nothing when a text is not UTF-8.
std::optional<std::string> encode_stored_credentials(const StoredCredentials& stored);

// Members in any order; a missing ssh, tunnel or key counts as null; other
// members are skipped except inside the secrets.
model::ReadResult<StoredCredentials> read_stored_credentials(std::string_view bytes);

// The stored secrets that still belong to the config's targets; the others
// come back empty.
std::expected<CredentialSecrets, std::string> decode_stored_credentials(std::string_view bytes,
                                                                        const model::ConnectionConfig& config);

}  // namespace sorvel::secret_sources
