#pragma once

// The registry side of binding windows to projects: labels, titles, lookups
// and removal. Each call takes the registry lock for a few map operations only.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/project_windows.hpp"

namespace sorvel::workspace {

inline constexpr const char* project_windows_unavailable = "Project windows are unavailable.";
inline constexpr const char* project_open_elsewhere = "The project is already open in another window.";
inline constexpr const char* project_window_taken = "This project is already open in another window.";
inline constexpr const char* project_no_longer_exists = "This project no longer exists.";

// The fixed settings of a project window.
inline constexpr const char* project_window_page = "index.html";
inline constexpr double project_window_width = 1380.0;
inline constexpr double project_window_height = 900.0;

// "project-{n}" with the next number of the run; a number is never reused.
std::string next_project_window_label(ProjectWindows& windows);

// "{name} — Sorvel".
std::string project_window_title_text(std::string_view project_name);

// The label of the first window (in label order) bound to the project;
// nothing when none is, or when the registry lock was abandoned.
std::optional<std::string> window_showing_project(ProjectWindows& windows, std::string_view project_id);

// Removes the window's entry and answers it; nothing when there was none or
// the lock was abandoned. The caller decides what happens to its consoles.
std::optional<ProjectWindow> unregister_project_window(ProjectWindows& windows, std::string_view label);

// The project the window stands for: its bound project, or, for an unbound
// window, the active project, to which it is bound now unless another window
// shows it.
std::expected<std::string, std::string> bind_window_project(ProjectWindows& windows, const std::string& label,
                                                            const std::string& active_project_id);

// Registers a new window for a project that no other window shows.
std::expected<void, std::string> register_project_window(ProjectWindows& windows, const std::string& label,
                                                         const std::string& project_id);

}  // namespace sorvel::workspace
