/*
 * Opens a project in a new window, or raises the window that already shows it. The registry of
 * bindings and the desktop shell are kept in step: a binding is registered before its window is
 * built and withdrawn when the build fails. The titles come from the workspace that the caller or
 * the load supplies.
 */
#include "workspace/project_window_open.hpp"

#include <algorithm>

#include "workspace/window_binding.hpp"
#include "workspace/window_project.hpp"

namespace sorvel::workspace {
namespace {

// The pointer leads into the given workspace, so it is valid only while that workspace lives and
// its project list is unchanged.
const model::ProjectWorkspace* find_project(const model::WorkspaceState& workspace, const std::string& id) {
    auto found = std::find_if(workspace.projects.begin(), workspace.projects.end(),
                              [&](const model::ProjectWorkspace& p) { return p.id == id; });
    return found == workspace.projects.end() ? nullptr : &*found;
}

}  // namespace

std::expected<void, std::string> create_project_window(ProjectWindows& windows, ProjectWindowShell& shell,
                                                       const std::filesystem::path& projects,
                                                       const std::filesystem::path& connections,
                                                       const std::string& calling_label,
                                                       const std::string& project_id) {
    // A binding alone is not enough: if the shell has no window for it, a new one is opened below.
    if (auto shown = window_showing_project(windows, project_id); shown && shell.has_window(*shown)) {
        if (auto raised = shell.unminimize(*shown); !raised) return raised;
        return shell.focus(*shown);
    }
    auto workspace = load_window_project(windows, projects, connections, calling_label);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const auto* project = find_project(*workspace, project_id);
    if (!project) return std::unexpected(std::string(project_no_longer_exists));

    // Registered before the window exists, so that its first command finds its binding.
    std::string label = next_project_window_label(windows);
    if (auto registered = register_project_window(windows, label, project_id); !registered) return registered;
    ProjectWindowSettings settings{label, project_window_page, project_window_title_text(project->name),
                                   project_window_width, project_window_height};
    if (auto built = shell.build(settings); !built) {
        // Without this the project would go on counting as shown in a window that was never built.
        unregister_project_window(windows, label);
        return std::unexpected("The project window could not be opened: " + built.error());
    }
    return {};
}

// Names the window after the workspace's active project, not after the label's binding, so pass a
// workspace whose active project is the window's own.
void project_window_title(ProjectWindowShell& shell, const std::string& label,
                              const model::WorkspaceState& workspace) {
    if (const auto* project = find_project(workspace, workspace.active_project_id)) {
        (void)shell.set_title(label, project_window_title_text(project->name));
    }
}

}  // namespace sorvel::workspace
