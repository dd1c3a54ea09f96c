#pragma once

// The secrets of a data source in its keyring item, through the broker.
// No cache: every call runs the broker again. Blocking (each broker run up
// to its deadline): call from the blocking pool or a thread that may wait.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "model/connection.hpp"
#include "secret_sources/credential_secrets.hpp"

namespace sorvel::secret_sources {

inline constexpr std::size_t maximum_secret = 65'536;

// The secrets saved for the config's current targets; three empty secrets
// when no item exists. Secrets the config takes from another source are
// never released.
std::expected<CredentialSecrets, std::string> load_stored_credentials(std::string_view identifier,
                                                                      std::string_view project_id,
                                                                      std::string_view profile_id,
                                                                      const model::ConnectionConfig& config);

// Writes the secrets bound to the config's targets, or deletes the item when
// no secret is left. Secrets the config takes from another source keep the
// value already stored.
std::expected<void, std::string> save_stored_credentials(std::string_view identifier, std::string_view project_id,
                                                         std::string_view profile_id,
                                                         const model::ConnectionConfig& config,
                                                         const CredentialSecrets& secrets);

// Deletes the data source's item; deleting a missing item succeeds.
std::expected<void, std::string> delete_stored_credentials(std::string_view identifier, std::string_view project_id,
                                                           std::string_view profile_id);

}  // namespace sorvel::secret_sources
