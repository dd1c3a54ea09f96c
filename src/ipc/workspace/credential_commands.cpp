/*
 * Loads, saves and deletes the credentials of a data source in the calling window's active
 * project. Each command first resolves the source against the stored workspace, which yields the
 * project id that the keyring work is then given. The workspace lock is let go before the keyring
 * lock is taken, so a project can be removed in between, and saving looks for that once it holds
 * the keyring.
 */
#include "ipc/workspace/credential_commands.hpp"

#include <algorithm>
#include <optional>

#include "command/app_config.hpp"
#include "command/runtime.hpp"
#include "ipc/workspace/store_work.hpp"
#include "ipc/workspace/keyring_work.hpp"
#include "secret_sources/credential_targets.hpp"
#include "workspace/window_binding.hpp"
#include "workspace/window_project.hpp"

namespace sorvel::ipc {
namespace {

// The id of the window's project when it holds the data source (and, with a
// configuration, still aims at the same targets), or the sentence.
asio::awaitable<std::expected<std::string, std::string>> resolve_credential_target(
    command::CommandContext& context, WorkspaceParts& parts, std::string profile_id,
    std::optional<model::ConnectionConfig> config) {
    // Held until the blocking job below has finished, so others that take this lock cannot change
    // the workspace while it is being read.
    auto held = co_await parts.windows.workspace.lock();
    auto files = workspace_files(context.config);
    if (!files) co_return std::unexpected(std::move(files.error()));
    // Only parts is captured by reference, which holds because this coroutine awaits the job and
    // its caller keeps parts alive meanwhile. The strings and the configuration move into the job.
    auto work = [&parts, files = std::move(*files), label = context.window_label, profile_id = std::move(profile_id),
                 config = std::move(config)]() -> std::expected<std::string, std::string> {
        auto workspace = workspace::load_window_project(parts.windows, files.projects, files.connections, label);
        if (!workspace) return std::unexpected(std::move(workspace.error()));
        auto project = std::find_if(workspace->projects.begin(), workspace->projects.end(),
                                    [&](const model::ProjectWorkspace& p) { return p.id == workspace->active_project_id; });
        // The active id may name a project that is no longer in the list, so the search can come
        // up empty.
        if (project == workspace->projects.end()) return std::unexpected(std::string(workspace::project_no_longer_exists));
        auto source = std::find_if(project->profiles.begin(), project->profiles.end(),
                                   [&](const model::ImportedSource& s) { return s.id == profile_id; });
        if (source == project->profiles.end()) return std::unexpected(std::string(save_source_first));
        // Loading and saving pass the editor's configuration, so one whose target was edited but
        // not saved is refused. Deleting passes none and skips the comparison.
        if (config && !secret_sources::same_credential_target(*config, source->config)) {
            return std::unexpected(std::string(credential_target_differs));
        }
        // A copy of the id, since the loaded workspace ends with the job.
        return project->id;
    };
    co_return co_await command::run_blocking(context.runtime, std::move(work));
}

// A removal that finished after the check took the project's items away; a
// write now would bring one of them back.
std::expected<void, std::string> not_removed_meanwhile(workspace::ProjectWindows& windows, const std::string& project_id) {
    // If the list of removed projects cannot be read, the write is refused, because the project
    // cannot be shown to still exist.
    auto removed = windows.removed_projects.lock();
    if (!removed) return std::unexpected(std::string(workspace::project_windows_unavailable));
    if ((*removed)->contains(project_id)) return std::unexpected(std::string(workspace::project_no_longer_exists));
    return {};
}

}  // namespace

asio::awaitable<command::CommandOutcome> load_credentials(command::CommandContext& context, WorkspaceParts parts,
                                                          std::string profile_id, model::ConnectionConfig config) {
    // The id and configuration are copied here because the keyring work needs them again. Unlike
    // saving, loading takes no keyring lock and makes no removal check at this level.
    auto project = co_await resolve_credential_target(context, parts, profile_id, config);
    if (!project) co_return command::fail(std::move(project.error()));
    co_return co_await load_credentials_work(context.runtime, context.config.identifier,
                                                             std::move(*project), std::move(profile_id), std::move(config));
}

asio::awaitable<command::CommandOutcome> save_credentials(command::CommandContext& context, WorkspaceParts parts,
                                                          std::string profile_id, model::ConnectionConfig config,
                                                          secret_sources::CredentialSecrets secrets) {
    auto project = co_await resolve_credential_target(context, parts, profile_id, config);
    if (!project) co_return command::fail(std::move(project.error()));
    // The lock has to come before the check. The other way round, a removal working under the same
    // lock could finish between the two, and the save would put an item back. It stays held until
    // the save has ended.
    auto keyring = co_await parts.windows.keyring.lock();
    if (auto kept = not_removed_meanwhile(parts.windows, *project); !kept) co_return command::fail(std::move(kept.error()));
    co_return co_await save_credentials_work(context.runtime, context.config.identifier,
                                                             std::move(*project), std::move(profile_id),
                                                             std::move(config), std::move(secrets));
}

asio::awaitable<command::CommandOutcome> delete_credentials(command::CommandContext& context, WorkspaceParts parts,
                                                            std::string profile_id) {
    auto project = co_await resolve_credential_target(context, parts, profile_id, std::nullopt);
    if (!project) co_return command::fail(std::move(project.error()));
    // Taken as for saving, but without the removal check: a deletion cannot bring an item back.
    auto keyring = co_await parts.windows.keyring.lock();
    co_return co_await delete_credentials_work(context.runtime, context.config.identifier,
                                                               std::move(*project), std::move(profile_id));
}

}  // namespace sorvel::ipc
