#pragma once

// Opening a project in a window of its own, or bringing the window that
// already shows it to the front, and keeping titles in step with names.

#include <expected>
#include <filesystem>
#include <string>

#include "model/workspace.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::workspace {

struct ProjectWindowSettings {
    std::string label;
    std::string page;
    std::string title;
    double width = 0;
    double height = 0;
};

// What the window binding asks of the desktop shell. Failures are the
// shell's own error texts. Called off the main thread; the shell moves the
// work there.
class ProjectWindowShell {
public:
    virtual ~ProjectWindowShell() = default;
    virtual bool has_window(const std::string& label) = 0;
    virtual std::expected<void, std::string> unminimize(const std::string& label) = 0;
    virtual std::expected<void, std::string> focus(const std::string& label) = 0;
    virtual std::expected<void, std::string> build(const ProjectWindowSettings& settings) = 0;
    virtual std::expected<void, std::string> set_title(const std::string& label, const std::string& title) = 0;
};

// The caller holds the workspace lock; the registry lock is never held while
// the shell works.
std::expected<void, std::string> create_project_window(ProjectWindows& windows, ProjectWindowShell& shell,
                                                       const std::filesystem::path& projects,
                                                       const std::filesystem::path& connections,
                                                       const std::string& calling_label,
                                                       const std::string& project_id);

// Sets "{name} — Sorvel" for the workspace's active project; nothing when
// there is none. A shell failure leaves the title as it was.
void project_window_title(ProjectWindowShell& shell, const std::string& label,
                              const model::WorkspaceState& workspace);

}  // namespace sorvel::workspace
