/*
 * Saves, adds, renames, switches and removes projects on behalf of one window. Each operation
 * works out the window's project, loads the workspace file, checks the request against it and
 * writes the result. Where the window moves to another project, its binding in the registry
 * follows only after the write has succeeded. The registry lock is taken for short steps and not
 * held during file work. The answer names the window's own project as active, which may differ
 * from the one in the file.
 */
#include "workspace/project_changes.hpp"

#include <algorithm>
#include <set>

#include "sql_text/unicode_text.hpp"
#include "workspace/store.hpp"
#include "workspace/window_binding.hpp"

namespace sorvel::workspace {
namespace {

using Answer = std::expected<model::WorkspaceState, std::string>;

// Answers end() when no project has the id, so compare before dereferencing. The iterator does not
// survive adding or erasing projects.
std::vector<model::ProjectWorkspace>::iterator find_project(model::WorkspaceState& workspace, const std::string& id) {
    return std::find_if(workspace.projects.begin(), workspace.projects.end(),
                        [&](const model::ProjectWorkspace& project) { return project.id == id; });
}

// The window's binding moves to `project_id`; false when the window is gone.
std::expected<bool, std::string> rebind(ProjectWindows& windows, const std::string& label, const std::string& project_id) {
    auto registry = windows.registry.lock();
    if (!registry) return std::unexpected(std::string(project_windows_unavailable));
    auto entry = (*registry)->find(label);
    if (entry == (*registry)->end()) return false;
    entry->second.project_id = project_id;
    return true;
}

// Changes the answer alone, after the file is written. Two windows on projects A and B thus each
// see their own as active, while the file holds a single active id.
Answer with_active(model::WorkspaceState written, std::string active) {
    written.active_project_id = std::move(active);
    return written;
}

}  // namespace

// Case is ignored, so "Sales" and "SALES" count as one name.
bool same_project_name(const std::string& a, const std::string& b) {
    return sql_text::unicode::to_lower(a) == sql_text::unicode::to_lower(b);
}

// The id is returned as a copy, since the entry may change as soon as the lock is released on
// return.
std::expected<std::string, std::string> bound_project(ProjectWindows& windows, const std::string& label) {
    auto registry = windows.registry.lock();
    if (!registry) return std::unexpected(std::string(project_windows_unavailable));
    auto entry = (*registry)->find(label);
    if (entry == (*registry)->end()) return std::unexpected(std::string(open_a_project_first));
    return entry->second.project_id;
}

Answer save_window_workspace(ProjectWindows& windows, const WorkspaceFiles& files, const std::string& label,
                             model::ProjectWorkspace project, const StoredCheck& check) {
    // The load comes before the binding, unlike in the other operations, because
    // bind_window_project is given the file's active project.
    auto workspace = load_workspace_state(files.projects, files.connections);
    if (!workspace) return workspace;
    auto own = bind_window_project(windows, label, workspace->active_project_id);
    if (!own) return std::unexpected(std::move(own.error()));
    if (find_project(*workspace, *own) == workspace->projects.end()) {
        return std::unexpected(std::string(project_no_longer_exists));
    }
    // The caller's check is optional. It runs before the new project replaces the stored one, so
    // it can compare the two.
    if (check) {
        if (auto checked = check(*workspace, project); !checked) return std::unexpected(std::move(checked.error()));
    }
    // Past this point project.id is the id that was found above, so the next search has an entry
    // to dereference.
    if (*own != project.id) return std::unexpected(std::string(project_of_another_window));
    auto stored = find_project(*workspace, project.id);
    // Names change only through rename_project.
    project.name = std::move(stored->name);
    *stored = std::move(project);
    // The other projects were validated when the file was read.
    const auto changed = static_cast<std::size_t>(stored - workspace->projects.begin());
    // The changed project is named by its index, worked out before the workspace is moved: the
    // third project gives 2.
    auto written = write_changed_project(files.projects, std::move(*workspace), changed);
    if (!written) return written;
    return with_active(std::move(*written), std::move(*own));
}

Answer add_project_to_workspace(ProjectWindows& windows, const WorkspaceFiles& files, const std::string& label,
                                model::ProjectWorkspace project, bool separate_window) {
    auto own = bound_project(windows, label);
    if (!own) return std::unexpected(std::move(own.error()));
    auto workspace = load_workspace_state(files.projects, files.connections);
    if (!workspace) return workspace;
    const bool taken = std::any_of(workspace->projects.begin(), workspace->projects.end(),
                                   [&](const model::ProjectWorkspace& stored) {
                                       // Either match is enough: a new id does not help when the
                                       // name differs from a stored one only in case.
                                       return stored.id == project.id || same_project_name(stored.name, project.name);
                                   });
    if (taken) return std::unexpected(std::string(project_exists));
    // Copied because project is moved on the next line, while the id is still needed for the
    // active project, the binding and the answer.
    const std::string id = project.id;
    workspace->projects.push_back(std::move(project));
    if (!separate_window) workspace->active_project_id = id;
    auto written = write_workspace_file(files.projects, std::move(*workspace));
    if (!written) return written;
    // With a separate window, this one keeps its binding, and both the file's active id and the
    // answer stay off the new project.
    if (separate_window) return with_active(std::move(*written), std::move(*own));
    if (auto moved = rebind(windows, label, id); !moved) return std::unexpected(std::move(moved.error()));
    return with_active(std::move(*written), id);
}

Answer rename_window_project(ProjectWindows& windows, const WorkspaceFiles& files, const std::string& label,
                             const std::string& name) {
    auto own = bound_project(windows, label);
    if (!own) return std::unexpected(std::move(own.error()));
    auto workspace = load_workspace_state(files.projects, files.connections);
    if (!workspace) return workspace;
    for (const auto& project : workspace->projects) {
        // The window's own project is left out of the comparison, so "sales" can be renamed to
        // "Sales".
        if (project.id != *own && same_project_name(project.name, name)) {
            return std::unexpected(std::string(project_name_taken));
        }
    }
    auto stored = find_project(*workspace, *own);
    if (stored == workspace->projects.end()) return std::unexpected(std::string(project_no_longer_exists));
    stored->name = name;
    auto written = write_workspace_file(files.projects, std::move(*workspace));
    if (!written) return written;
    return with_active(std::move(*written), std::move(*own));
}

Answer switch_window_project(ProjectWindows& windows, const WorkspaceFiles& files, const std::string& label,
                             const std::string& project_id) {
    // Finding the project in the calling window itself is no conflict; only another window showing
    // it stops the switch.
    if (auto shown = window_showing_project(windows, project_id); shown && *shown != label) {
        return std::unexpected(std::string(project_window_taken));
    }
    auto workspace = load_workspace_state(files.projects, files.connections);
    if (!workspace) return workspace;
    if (find_project(*workspace, project_id) == workspace->projects.end()) {
        return std::unexpected(std::string(project_no_longer_exists));
    }
    workspace->active_project_id = project_id;
    auto written = write_workspace_file(files.projects, std::move(*workspace));
    if (!written) return written;
    // Rebound after the write, so a failed write leaves the window on its former project. The
    // outer result reports an unavailable registry, the inner false a window that is no longer
    // registered.
    auto moved = rebind(windows, label, project_id);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (!*moved) return std::unexpected(std::string(open_a_project_first));
    return with_active(std::move(*written), project_id);
}

std::expected<std::optional<model::WorkspaceState>, std::string> remove_project_from_workspace(
    ProjectWindows& windows, const WorkspaceFiles& files, const std::string& label) {
    auto own = bound_project(windows, label);
    if (!own) return std::unexpected(std::move(own.error()));
    auto workspace = load_workspace_state(files.projects, files.connections);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    // At least one project must remain, which is also what lets front() be used after the erase
    // below.
    if (workspace->projects.size() < 2) return std::unexpected(std::string(keep_one_project));
    if (find_project(*workspace, *own) == workspace->projects.end()) {
        return std::unexpected(std::string(project_no_longer_exists));
    }
    std::erase_if(workspace->projects, [&](const model::ProjectWorkspace& project) { return project.id == *own; });
    if (workspace->active_project_id == *own) workspace->active_project_id = workspace->projects.front().id;

    // Gathers the projects that windows are showing. The removed one is still among them through
    // this window's binding, but it has already left the list searched below.
    std::set<std::string> shown;
    {
        auto registry = windows.registry.lock();
        if (!registry) return std::unexpected(std::string(project_windows_unavailable));
        for (const auto& [other, window] : **registry) shown.insert(window.project_id);
    }
    std::optional<std::string> next;
    // Takes the first project that no window shows. With projects A, B and C and windows on A and
    // B, removing A gives C; without C nothing is left to choose. This is settled before the
    // write, which takes the workspace away.
    for (const auto& project : workspace->projects) {
        if (!shown.contains(project.id)) {
            next = project.id;
            break;
        }
    }
    auto written = write_workspace_file(files.projects, std::move(*workspace));
    if (!written) return std::unexpected(std::move(written.error()));
    // An empty optional is a success: the project is removed, but each remaining one is already
    // shown in a window, so this window's binding is not moved.
    if (!next) return std::optional<model::WorkspaceState>{};
    if (auto moved = rebind(windows, label, *next); !moved) return std::unexpected(std::move(moved.error()));
    // with_active has no failing path, so its result can be dereferenced directly.
    return std::optional<model::WorkspaceState>{*with_active(std::move(*written), *next)};
}

}  // namespace sorvel::workspace
