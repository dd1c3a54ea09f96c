#pragma once

// The keyring work of load_credentials, save_credentials and
// delete_credentials, once their target check has named the project: each
// runs as one task on the blocking pool and answers the command's reply.

#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "command/runtime.hpp"
#include "model/connection.hpp"
#include "secret_sources/credential_secrets.hpp"

namespace sorvel::ipc {

// Answers the three secrets as CredentialSecrets JSON.
asio::awaitable<command::CommandOutcome> load_credentials_work(command::Runtime& runtime, std::string identifier,
                                                               std::string project_id, std::string profile_id,
                                                               model::ConnectionConfig config);

// Answers null.
asio::awaitable<command::CommandOutcome> save_credentials_work(command::Runtime& runtime, std::string identifier,
                                                               std::string project_id, std::string profile_id,
                                                               model::ConnectionConfig config,
                                                               secret_sources::CredentialSecrets secrets);

// Answers null; deleting a missing item succeeds.
asio::awaitable<command::CommandOutcome> delete_credentials_work(command::Runtime& runtime, std::string identifier,
                                                                 std::string project_id, std::string profile_id);

}  // namespace sorvel::ipc
