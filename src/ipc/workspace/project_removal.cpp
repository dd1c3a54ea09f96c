/*
 * Removes a window's active project and its keyring items so that a failure part-way can be
 * undone. remove_project_task backs up every item found, deletes them one by one and writes the
 * project files last; restore puts back what was deleted if a later step fails. All keyring access
 * goes through the KeyringCall passed in, and broker_keyring supplies the one that calls the
 * broker. Backups live only in memory for the length of the call.
 */
#include "ipc/workspace/project_removal.hpp"

#include <algorithm>
#include <vector>

#include "secret_sources/broker_client.hpp"
#include "workspace/window_binding.hpp"
#include "workspace/window_project.hpp"

namespace sorvel::ipc {
namespace {

using secret_sources::BrokerOperation;
using secret_sources::CredentialIdentity;

struct Backup {
    CredentialIdentity identity;
    std::string value;
};

// Writes the deleted items back, each tried even after an earlier failure,
// and names the failure that started it (with the count of items that could
// not be restored).
std::string restore(const std::vector<Backup>& deleted, const KeyringCall& keyring, const std::string& cause) {
    std::size_t failures = 0;
    std::string first;
    for (const auto& backup : deleted) {
        auto written = keyring(BrokerOperation::write, backup.identity, backup.value);
        // The counter rises on each failure, but only the first one sees 0 and stores its message:
        // with two failed writes the count is 2 and the text is that of the first.
        if (!written && failures++ == 0) first = written.error();
    }
    // When each item is back, the caller sees only the original cause, as if no delete had taken
    // place.
    return failures == 0 ? cause : restoration_failed(cause, failures, first);
}

}  // namespace

KeyringCall broker_keyring() {
    return [](BrokerOperation operation, const CredentialIdentity& identity, const std::optional<std::string>& data) {
        return secret_sources::invoke_credentials_broker(operation, identity.service, identity.account, data);
    };
}

std::string restoration_failed(const std::string& sentence, std::size_t failures, const std::string& first_failure) {
    return sentence + " Credential restoration also failed for " + std::to_string(failures) +
           " keyring entries. Unlock your login keyring and restore those credentials before restarting Sorvel. " +
           first_failure;
}

std::expected<std::optional<model::WorkspaceState>, std::string> remove_project_task(
    workspace::ProjectWindows& windows, const workspace::WorkspaceFiles& files, const std::string& identifier,
    const std::string& label, const KeyringCall& keyring) {
    auto shown = workspace::load_window_project(windows, files.projects, files.connections, label);
    if (!shown) return std::unexpected(std::move(shown.error()));
    // A workspace keeps at least one project: with two the removal goes on, with one it stops here
    // before the keyring is touched.
    if (shown->projects.size() < 2) return std::unexpected(std::string(workspace::keep_one_project));
    auto project = std::find_if(shown->projects.begin(), shown->projects.end(),
                                [&](const model::ProjectWorkspace& p) { return p.id == shown->active_project_id; });
    if (project == shown->projects.end()) return std::unexpected(std::string(workspace::project_no_longer_exists));

    // All identities are worked out before the first keyring call, so a source whose identity
    // cannot be formed stops the removal with nothing changed.
    std::vector<CredentialIdentity> identities;
    for (const auto& source : project->profiles) {
        auto identity = secret_sources::credential_identity(identifier, project->id, source.id);
        if (!identity) return std::unexpected(std::move(identity.error()));
        identities.push_back(std::move(*identity));
    }
    std::vector<Backup> backups;
    for (const auto& identity : identities) {
        auto read = keyring(BrokerOperation::read, identity, std::nullopt);
        if (!read) return std::unexpected(std::move(read.error()));
        // A source without a stored item reads as an empty value and is left out, so three sources
        // with two stored items lead to two deletes.
        if (*read) backups.push_back({identity, std::move(**read)});
    }
    // Holds only items whose delete succeeded. If the third of three deletes fails, the first two
    // are written back and the third is not.
    std::vector<Backup> deleted;
    for (const auto& backup : backups) {
        auto removed = keyring(BrokerOperation::remove, backup.identity, std::nullopt);
        if (!removed) return std::unexpected(restore(deleted, keyring, removed.error()));
        deleted.push_back(backup);
    }
    const std::string removed_id = project->id;
    // The project is taken out last, because a failure here can still be undone from the backups.
    auto removed = workspace::remove_project_from_workspace(windows, files, label);
    if (!removed) return std::unexpected(restore(deleted, keyring, removed.error()));
    // Marked only after the removal was stored; create_project erases the mark when a project with
    // the same id is added again.
    if (auto tombstones = windows.removed_projects.lock()) (*tombstones)->insert(removed_id);
    return removed;
}

}  // namespace sorvel::ipc
