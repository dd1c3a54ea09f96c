/*
 * Loads and saves a window's project as coroutines that hold the workspace lock from their first
 * step to their reply. The store work runs through run_blocking, and its result, a whole workspace
 * or a sentence, becomes the command's outcome through workspace_reply. Both paths authorize the
 * tab paths found in the store, so a save accepts the paths that a load handed out.
 */
#include "ipc/workspace/workspace_commands.hpp"

#include <algorithm>

#include "command/runtime.hpp"
#include "datagrip/startup.hpp"
#include "ipc/workspace/store_work.hpp"
#include "ipc/workspace/tab_paths.hpp"
#include "workspace/window_project.hpp"

namespace sorvel::ipc {
namespace {

constexpr const char* startup_import_failed =
    "The pending DataGrip import could not be applied. Your existing project is preserved; retry to open it. ";

}  // namespace

asio::awaitable<command::CommandOutcome> load_workspace(command::CommandContext& context, WorkspaceParts parts,
                                                        datagrip::StartupImportError& startup) {
    auto held = co_await parts.windows.workspace.lock();
    // The result has two layers: an error when the pending message could not be read, and an
    // optional that is empty when no import failed. A pending message ends this load before the
    // store is touched.
    auto pending = datagrip::take_startup_import_error(startup);
    if (!pending) co_return command::fail(std::move(pending.error()));
    if (*pending) co_return command::fail(startup_import_failed + **pending);
    auto files = workspace_files(context.config);
    if (!files) co_return command::fail(std::move(files.error()));
    // Capturing parts by reference holds because it lives in the coroutine's frame, which stays
    // suspended until the job ends.
    auto work = [&parts, files = std::move(*files), label = context.window_label] {
        auto workspace = workspace::load_window_project(parts.windows, files.projects, files.connections, label);
        if (workspace) {
            authorize_tab_paths(parts.authorized_paths, workspace->projects);
            workspace::project_window_title(parts.shell, label, *workspace);
        }
        return workspace;
    };
    auto loaded = co_await command::run_blocking(context.runtime, std::move(work));
    co_return workspace_reply(std::move(loaded));
}

asio::awaitable<command::CommandOutcome> save_workspace(command::CommandContext& context, WorkspaceParts parts,
                                                        model::WorkspaceState submitted) {
    auto held = co_await parts.windows.workspace.lock();
    // Only the window's own project is taken; the other projects, the version
    // and the active project of the argument are ignored.
    auto own = std::find_if(submitted.projects.begin(), submitted.projects.end(),
                            [&](const model::ProjectWorkspace& project) { return project.id == submitted.active_project_id; });
    if (own == submitted.projects.end()) co_return command::fail(no_active_project_supplied);
    auto files = workspace_files(context.config);
    if (!files) co_return command::fail(std::move(files.error()));
    // The closure is mutable so that the project can be moved out of it into the save.
    auto work = [&parts, files = std::move(*files), label = context.window_label, project = std::move(*own)]() mutable {
        auto check = [&parts](const model::WorkspaceState& stored, const model::ProjectWorkspace& candidate) {
            // Stored paths are authorized before the candidate is checked; the other way round, an
            // unchanged tab whose path is outside the project's SQL folders could be refused.
            authorize_tab_paths(parts.authorized_paths, stored.projects);
            return check_project_tab_paths(parts, candidate);
        };
        return workspace::save_window_workspace(parts.windows, files, label, std::move(project), check);
    };
    auto saved = co_await command::run_blocking(context.runtime, std::move(work));
    co_return workspace_reply(std::move(saved));
}

}  // namespace sorvel::ipc
