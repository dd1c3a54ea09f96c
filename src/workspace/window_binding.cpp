/*
 * Maps window labels to projects so that no two windows show the same one. The functions that use
 * the registry lock it once and do both their check and their change under that lock, so two
 * windows cannot claim a project between the two steps. A failed lock becomes nullopt or an error
 * text.
 */
#include "workspace/window_binding.hpp"

#include <string>

namespace sorvel::workspace {

std::string next_project_window_label(ProjectWindows& windows) {
    // fetch_add returns the old value: a counter at 3 gives "project-3" and is left at 4. Relaxed
    // order is enough, since only the number itself must be unique.
    auto number = windows.next_window_number.fetch_add(1, std::memory_order_relaxed);
    return "project-" + std::to_string(number);
}

std::string project_window_title_text(std::string_view project_name) {
    return std::string(project_name) + " — Sorvel";
}

std::optional<std::string> window_showing_project(ProjectWindows& windows, std::string_view project_id) {
    auto registry = windows.registry.lock();
    if (!registry) return std::nullopt;
    for (const auto& [label, window] : **registry) {
        if (window.project_id == project_id) return label;
    }
    return std::nullopt;
}

std::optional<ProjectWindow> unregister_project_window(ProjectWindows& windows, std::string_view label) {
    auto registry = windows.registry.lock();
    if (!registry) return std::nullopt;
    auto entry = (*registry)->find(std::string(label));
    if (entry == (*registry)->end()) return std::nullopt;
    // Moved out first, because erase destroys the entry.
    ProjectWindow removed = std::move(entry->second);
    (*registry)->erase(entry);
    return removed;
}

std::expected<std::string, std::string> bind_window_project(ProjectWindows& windows, const std::string& label,
                                                            const std::string& active_project_id) {
    auto registry = windows.registry.lock();
    if (!registry) return std::unexpected(std::string(project_windows_unavailable));
    auto& entries = **registry;
    // A bound window keeps its project whatever the active one is now, so repeated calls give the
    // same answer.
    if (auto bound = entries.find(label); bound != entries.end()) return bound->second.project_id;
    // The label has no entry here, so any match belongs to another window.
    for (const auto& [other, window] : entries) {
        if (window.project_id == active_project_id) return std::unexpected(std::string(project_open_elsewhere));
    }
    ProjectWindow window;
    window.project_id = active_project_id;
    entries.emplace(label, std::move(window));
    return active_project_id;
}

std::expected<void, std::string> register_project_window(ProjectWindows& windows, const std::string& label,
                                                         const std::string& project_id) {
    auto registry = windows.registry.lock();
    if (!registry) return std::unexpected(std::string(project_windows_unavailable));
    auto& entries = **registry;
    for (const auto& [other, window] : entries) {
        // The window's own entry is skipped, so registering the same pair twice succeeds.
        if (other != label && window.project_id == project_id) {
            return std::unexpected(std::string(project_window_taken));
        }
    }
    ProjectWindow window;
    window.project_id = project_id;
    // Replaces an existing entry whole, its consoles included.
    entries.insert_or_assign(label, std::move(window));
    return {};
}

}  // namespace sorvel::workspace
