/*
 * Carries out a window's project commands: each takes the workspace lock, works out the files, and
 * sends the file work to the blocking pool. A command that replaces the project shown in the
 * window goes through change_window_project, so open consoles can refuse it before anything is
 * stored. Afterwards settle_window brings title and tab paths in line, and projects_changed tells
 * the windows when the set of projects or a name has changed. The lock object lives in the
 * coroutine frame, so the lock stays held across each co_await until the reply is made.
 */
#include "ipc/workspace/project_commands.hpp"

#include <algorithm>
#include <optional>

#include "command/app_config.hpp"
#include "command/events.hpp"
#include "command/runtime.hpp"
#include "ipc/workspace/store_work.hpp"
#include "ipc/workspace/tab_paths.hpp"
#include "model/record_form.hpp"
#include "workspace/project_window_open.hpp"
#include "workspace/window_binding.hpp"
#include "workspace/window_project.hpp"
#include "workspace/window_sessions.hpp"

namespace sorvel::ipc {

// The answer of create_project.
struct CreatedProject {
    model::WorkspaceState workspace;
    // Set only when the project was stored but its separate window could not be opened; the
    // command still succeeds then.
    std::optional<std::string> window_warning;
};

}  // namespace sorvel::ipc

namespace sorvel::model {
// Ties the struct's fields to their JSON keys, so window_warning is written as "windowWarning". A
// field added to CreatedProject reaches the reply only if it is listed here too.
template <>
struct Record<ipc::CreatedProject> {
    static constexpr std::string_view expecting = "struct CreatedProject";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"workspace", &ipc::CreatedProject::workspace, Presence::required},
        Member{"windowWarning", &ipc::CreatedProject::window_warning, Presence::optional},
    };
};
// Must stand before create_project calls write_json: a specialization has to be declared before
// the first use that would instantiate the template.
template <>
struct Form<ipc::CreatedProject> : RecordForm<ipc::CreatedProject> {};
}  // namespace sorvel::model

namespace sorvel::ipc {
namespace {

using Workspace = std::expected<model::WorkspaceState, std::string>;

// The payload is null, so the event says only that something changed and carries no project data.
// Create, rename and remove emit it after their change was stored; switching does not, as it
// leaves the list of projects alone.
void projects_changed(command::CommandContext& context) {
    context.events.emit(command::EventTarget::all(), "projects-changed", command::ReplyJson(nullptr));
}

// The workspace as the calling window sees it (binding the window when it has no project yet).
asio::awaitable<Workspace> window_workspace(command::CommandContext& context, WorkspaceParts& parts,
                                            const workspace::WorkspaceFiles& files) {
    // Capturing by reference is sound because this coroutine waits for the task, and the caller's
    // frame keeps parts and files alive meanwhile. The label is copied into the task.
    auto work = [&parts, &files, label = context.window_label] {
        return workspace::load_window_project(parts.windows, files.projects, files.connections, label);
    };
    co_return co_await command::run_blocking(context.runtime, std::move(work));
}

asio::awaitable<std::expected<void, std::string>> open_window_for(command::CommandContext& context, WorkspaceParts& parts,
                                                                  const workspace::WorkspaceFiles& files,
                                                                  const std::string& project_id) {
    // project_id is captured by reference too, so a caller must pass a string that outlives the
    // co_await, as the locals and parameters used below do.
    auto work = [&parts, &files, &project_id, label = context.window_label] {
        return workspace::create_project_window(parts.windows, parts.shell, files.projects, files.connections, label,
                                                project_id);
    };
    co_return co_await command::run_blocking(context.runtime, std::move(work));
}

// Changes the window's project: its consoles are guarded first, the change
// runs on the blocking pool, and the consoles are closed for good only when it
// was stored. A refusal or a failed change leaves every console as it was.
template <class Change>
asio::awaitable<std::invoke_result_t<Change&>> change_window_project(command::CommandContext& context,
                                                                      WorkspaceParts& parts, Change change) {
    using Result = std::invoke_result_t<Change&>;
    // Awaited before the change starts, so a refusal returns while nothing has been written yet.
    // Change must return a std::expected with a string error, since the refusal is passed on in
    // that same type.
    auto closing = co_await workspace::guard_window_sessions(parts.windows, context.window_label);
    if (!closing) co_return Result(std::unexpect, std::move(closing.error().message));
    Result changed = co_await command::run_blocking(context.runtime, std::move(change));
    // Returning here drops the guard without handing it to reset_window_consoles, which is what
    // leaves the consoles open after a failed change.
    if (!changed) co_return changed;
    if (auto reset = workspace::reset_window_consoles(parts.windows, std::move(*closing)); !reset) {
        co_return Result(std::unexpect, std::move(reset.error()));
    }
    co_return changed;
}

// After the change was stored: the window's title follows its project and its
// tab paths stay trusted.
void settle_window(command::CommandContext& context, WorkspaceParts& parts, const model::WorkspaceState& shown) {
    // Takes the full list of projects, not just the active one, so tabs of a project the window
    // may switch to later are covered as well.
    authorize_tab_paths(parts.authorized_paths, shown.projects);
    workspace::project_window_title(parts.shell, context.window_label, shown);
}

}  // namespace

asio::awaitable<command::CommandOutcome> create_project(command::CommandContext& context, WorkspaceParts parts,
                                                        model::ProjectWorkspace project, bool separate_window) {
    auto held = co_await parts.windows.workspace.lock();
    auto files = workspace_files(context.config);
    if (!files) co_return command::fail(std::move(files.error()));
    auto shown = co_await window_workspace(context, parts, *files);
    if (!shown) co_return command::fail(std::move(shown.error()));
    // The paths of the projects already stored are authorized first, because the next line checks
    // the new project's tab paths against the same parts. A failed check ends the command before
    // anything is written.
    authorize_tab_paths(parts.authorized_paths, shown->projects);
    if (auto checked = check_project_tab_paths(parts, project); !checked) co_return command::fail(std::move(checked.error()));

    // Copied now because both branches move project into the store call, while the id is still
    // needed to open the window and to clear the removal mark.
    const std::string id = project.id;
    CreatedProject created;
    if (!separate_window) {
        auto add = [&parts, &files, &project, label = context.window_label] {
            return workspace::add_project_to_workspace(parts.windows, *files, label, std::move(project), false);
        };
        // The new project takes the place of the one shown in this window, so its consoles are
        // guarded first.
        auto added = co_await change_window_project(context, parts, std::move(add));
        if (!added) co_return command::fail(std::move(added.error()));
        created.workspace = std::move(*added);
    } else {
        auto add = [&parts, &files, &project, label = context.window_label] {
            return workspace::add_project_to_workspace(parts.windows, *files, label, std::move(project), true);
        };
        // The calling window keeps its project here, so its consoles are left alone and the task
        // runs without change_window_project.
        auto added = co_await command::run_blocking(context.runtime, std::move(add));
        if (!added) co_return command::fail(std::move(added.error()));
        created.workspace = std::move(*added);
        // The project is already stored at this point, so a window that fails to open becomes a
        // warning beside the workspace. Failing the command instead would hide a project that
        // exists.
        if (auto opened = co_await open_window_for(context, parts, *files, id); !opened) {
            created.window_warning = std::move(opened.error());
        }
    }
    // A package may bring back the id of a project removed in this run.
    if (auto removed = parts.windows.removed_projects.lock()) (*removed)->erase(id);
    settle_window(context, parts, created.workspace);
    projects_changed(context);
    // Done last, so that settle_window has worked from the workspace as the store returned it and
    // only the reply carries the window's view.
    created.workspace = window_view(std::move(created.workspace));
    co_return command::ReplyJson::parse(model::write_json(created, model::JsonStyle::compact));
}

asio::awaitable<command::CommandOutcome> rename_project(command::CommandContext& context, WorkspaceParts parts,
                                                        std::string name) {
    auto held = co_await parts.windows.workspace.lock();
    auto files = workspace_files(context.config);
    if (!files) co_return command::fail(std::move(files.error()));
    // No console guard is needed: the window keeps the same project and only the name changes.
    auto work = [&parts, &files, &name, label = context.window_label] {
        return workspace::rename_window_project(parts.windows, *files, label, name);
    };
    auto renamed = co_await command::run_blocking(context.runtime, std::move(work));
    if (!renamed) co_return command::fail(std::move(renamed.error()));
    // The title is built from the state the rename returned, so it shows the new name at once.
    workspace::project_window_title(parts.shell, context.window_label, *renamed);
    projects_changed(context);
    co_return workspace_reply(std::move(renamed));
}

asio::awaitable<command::CommandOutcome> switch_project(command::CommandContext& context, WorkspaceParts parts,
                                                        std::string project_id) {
    auto held = co_await parts.windows.workspace.lock();
    auto files = workspace_files(context.config);
    if (!files) co_return command::fail(std::move(files.error()));
    // Shown in another window: that window comes to the front instead.
    if (auto shown = workspace::window_showing_project(parts.windows, project_id); shown && *shown != context.window_label) {
        auto raised = co_await open_window_for(context, parts, *files, project_id);
        if (!raised) co_return command::fail(std::move(raised.error()));
        // Null tells the caller that its own window still shows the same project; only the other
        // window was raised.
        co_return command::ReplyJson(nullptr);
    }
    auto shown = co_await window_workspace(context, parts, *files);
    if (!shown) co_return command::fail(std::move(shown.error()));
    // Switching to the project already shown answers with the current workspace and never reaches
    // the guard, so open consoles survive.
    if (shown->active_project_id == project_id) co_return workspace_reply(std::move(shown));
    // Checked before the guard, so an id that was removed meanwhile is refused without disturbing
    // a console.
    const bool exists = std::any_of(shown->projects.begin(), shown->projects.end(),
                                    [&](const model::ProjectWorkspace& p) { return p.id == project_id; });
    if (!exists) co_return command::fail(workspace::project_no_longer_exists);

    auto work = [&parts, &files, &project_id, label = context.window_label] {
        return workspace::switch_window_project(parts.windows, *files, label, project_id);
    };
    auto switched = co_await change_window_project(context, parts, std::move(work));
    if (!switched) co_return command::fail(std::move(switched.error()));
    settle_window(context, parts, *switched);
    co_return workspace_reply(std::move(switched));
}

asio::awaitable<command::CommandOutcome> open_project_window(command::CommandContext& context, WorkspaceParts parts,
                                                             std::string project_id) {
    auto held = co_await parts.windows.workspace.lock();
    auto files = workspace_files(context.config);
    if (!files) co_return command::fail(std::move(files.error()));
    if (auto opened = co_await open_window_for(context, parts, *files, project_id); !opened) {
        co_return command::fail(std::move(opened.error()));
    }
    // Read after the window was opened, so the reply reflects whatever the opening changed.
    co_return workspace_reply(co_await window_workspace(context, parts, *files));
}

asio::awaitable<command::CommandOutcome> remove_project(command::CommandContext& context, WorkspaceParts parts,
                                                        KeyringCall keyring) {
    auto held = co_await parts.windows.workspace.lock();
    // Read before the removal, which takes this binding away or replaces it; the id is needed
    // afterwards to remove the project's folders.
    auto own = workspace::bound_project(parts.windows, context.window_label);
    if (!own) co_return command::fail(std::move(own.error()));
    auto files = workspace_files(context.config);
    if (!files) co_return command::fail(std::move(files.error()));
    // Taken after the workspace lock and held until the reply, so the read, delete and possible
    // restore of the items run as one step. Code that needs both locks must take them in this
    // order, or two commands could wait on each other.
    auto keyring_held = co_await parts.windows.keyring.lock();
    auto work = [&parts, &files, &keyring, identifier = context.config.identifier, label = context.window_label]()
        -> std::expected<std::optional<model::WorkspaceState>, std::string> {
        // An exception is turned into an ordinary error, so change_window_project sees a failed
        // change and leaves the consoles open.
        try {
            return remove_project_task(parts.windows, *files, identifier, label, keyring);
        } catch (...) {
            return std::unexpected(std::string("The project removal could not complete."));
        }
    };
    auto removed = co_await change_window_project(context, parts, std::move(work));
    if (!removed) co_return command::fail(std::move(removed.error()));
    const std::optional<model::WorkspaceState>& next = *removed;
    // Runs only once the removal is stored, and only if the application supplied the callback.
    if (parts.remove_project_folders) parts.remove_project_folders(*own);
    if (next) settle_window(context, parts, *next);
    projects_changed(context);
    // With no project left for this window to show, there is no title to set and no workspace to
    // send, so the reply is null.
    if (!next) co_return command::ReplyJson(nullptr);
    co_return workspace_reply(*next);
}

}  // namespace sorvel::ipc
