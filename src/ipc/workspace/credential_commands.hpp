#pragma once

// load_credentials, save_credentials and delete_credentials: a window reaches
// only the secrets of a data source saved in its own project, and only while
// the settings it passes aim at the saved source's database and SSH server.
// The check runs under the workspace lock; the keyring work after it.

#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "ipc/workspace/workspace_parts.hpp"
#include "model/connection.hpp"
#include "secret_sources/credential_secrets.hpp"

namespace sorvel::ipc {

inline constexpr const char* save_source_first = "Save this data source in the current project before storing its credentials.";
inline constexpr const char* credential_target_differs =
    "The credential target differs from the saved data source. Apply the connection settings first.";

asio::awaitable<command::CommandOutcome> load_credentials(command::CommandContext& context, WorkspaceParts parts,
                                                          std::string profile_id, model::ConnectionConfig config);

asio::awaitable<command::CommandOutcome> save_credentials(command::CommandContext& context, WorkspaceParts parts,
                                                          std::string profile_id, model::ConnectionConfig config,
                                                          secret_sources::CredentialSecrets secrets);

asio::awaitable<command::CommandOutcome> delete_credentials(command::CommandContext& context, WorkspaceParts parts,
                                                            std::string profile_id);

}  // namespace sorvel::ipc
