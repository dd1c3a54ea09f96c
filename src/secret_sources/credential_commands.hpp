#pragma once

// The keyring work of the commands load_credentials, save_credentials and
// delete_credentials, once their target check (which needs the workspace
// store) has named the project. Each runs as one task on the blocking pool.

#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "command/runtime.hpp"
#include "model/connection.hpp"
#include "secret_sources/credential_secrets.hpp"

namespace sorvel::secret_sources {

// Answers the three secrets as CredentialSecrets JSON.
asio::awaitable<command::CommandOutcome> load_credentials_work(command::Runtime& runtime, std::string identifier,
                                                           std::string project_id, std::string profile_id,
                                                           model::ConnectionConfig config);

// Answers null.
asio::awaitable<command::CommandOutcome> save_credentials_work(command::Runtime& runtime, std::string identifier,
                                                           std::string project_id, std::string profile_id,
                                                           model::ConnectionConfig config, CredentialSecrets secrets);

// Answers null; deleting a missing item succeeds.
asio::awaitable<command::CommandOutcome> delete_credentials_work(command::Runtime& runtime, std::string identifier,
                                                             std::string project_id, std::string profile_id);

}  // namespace sorvel::secret_sources
