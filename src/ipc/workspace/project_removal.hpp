#pragma once

// Removing a window's project together with its data sources' keyring items,
// as one compensated step: the items are read first, then deleted, then
// projects.json is written; when a delete or the write fails, every deleted
// item is written back.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "model/workspace.hpp"
#include "secret_sources/broker_wire.hpp"
#include "secret_sources/credential_identity.hpp"
#include "workspace/project_changes.hpp"

namespace sorvel::ipc {

// One broker run for one item; the application passes the real broker client.
using KeyringCall = std::function<secret_sources::BrokerResult(
    secret_sources::BrokerOperation operation, const secret_sources::CredentialIdentity& identity,
    const std::optional<std::string>& data)>;

KeyringCall broker_keyring();

// "{sentence} Credential restoration also failed for {k} keyring entries. ..."
std::string restoration_failed(const std::string& sentence, std::size_t failures, const std::string& first_failure);

// Blocking (broker runs): run on the blocking pool while holding the
// workspace lock and the keyring lock. The answer is the workspace the window
// shows next, or nothing when every other project is open elsewhere.
std::expected<std::optional<model::WorkspaceState>, std::string> remove_project_task(
    workspace::ProjectWindows& windows, const workspace::WorkspaceFiles& files, const std::string& identifier,
    const std::string& label, const KeyringCall& keyring);

}  // namespace sorvel::ipc
