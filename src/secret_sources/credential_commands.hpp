#pragma once

// The keyring work of the commands load_credentials, save_credentials and
// delete_credentials, once their target check (which needs the workspace
// store) has named the project. Each runs as one task on the blocking pool.

#include <string>

#include <asio/awaitable.hpp>

#include "app/command.hpp"
#include "app/runtime.hpp"
#include "model/connection.hpp"
#include "secret_sources/credential_secrets.hpp"

namespace sorvel::secret_sources {

// Answers the three secrets as CredentialSecrets JSON.
asio::awaitable<app::CommandOutcome> load_credentials_work(app::Runtime& runtime, std::string identifier,
                                                           std::string project_id, std::string profile_id,
                                                           model::ConnectionConfig config);

// Answers null.
asio::awaitable<app::CommandOutcome> save_credentials_work(app::Runtime& runtime, std::string identifier,
                                                           std::string project_id, std::string profile_id,
                                                           model::ConnectionConfig config, CredentialSecrets secrets);

// Answers null; deleting a missing item succeeds.
asio::awaitable<app::CommandOutcome> delete_credentials_work(app::Runtime& runtime, std::string identifier,
                                                             std::string project_id, std::string profile_id);

}  // namespace sorvel::secret_sources
