/*
 * Finds, creates and removes the consoles of project windows under the registry's lock. Lookups,
 * registration and the start of a change go through with_window, which refuses a window whose
 * changing mark is set. begin_window_change sets that mark and returns a guard that clears it, so
 * in between these functions neither hand out nor add a console for the window. Callers receive
 * console handles and work on them after the registry lock is released.
 */
#include "workspace/console_registry.hpp"

namespace sorvel::workspace {
namespace {

constexpr const char* invalid_id = "Choose a valid console session identifier.";
constexpr const char* windows_unavailable = "Project windows are unavailable.";
constexpr const char* no_project = "Open a project before connecting.";
constexpr const char* change_in_progress = "A project or console change is already in progress.";

using Registry = std::map<std::string, workspace::ProjectWindow>;

// The shared console comes first and has no id; the independent ones follow under theirs. The
// window must not change meanwhile: callers hold the registry lock or own the window, as
// remove_project_window does.
WindowConsoles consoles_of(const workspace::ProjectWindow& window) {
    WindowConsoles list;
    list.emplace_back(std::nullopt, window.shared_console);
    for (const auto& [id, console] : window.consoles) list.emplace_back(id, console);
    return list;
}

// Steps shared by the lookups: the lock, the window, its change mark.
template <class F>
auto with_window(workspace::ProjectWindows& windows, const std::string& label, F&& f)
    -> std::expected<std::invoke_result_t<F, workspace::ProjectWindow&>, std::string> {
    // The lock lives until this function returns, so f runs under it and should stay short. The
    // result must not point into the window, which may change or go once the lock is released.
    auto locked = windows.registry.lock();
    if (!locked) return std::unexpected(windows_unavailable);
    auto found = (*locked)->find(label);
    if (found == (*locked)->end()) return std::unexpected(no_project);
    // This refuses a second change as well as lookups, so at most one guard at a time holds a
    // window's mark.
    if (found->second.changing) return std::unexpected(change_in_progress);
    return f(found->second);
}

}  // namespace

bool valid_session_id(const std::string& id) {
    if (id.empty() || id.size() > max_session_id_bytes) return false;
    for (const char c : id) {
        // The ranges are spelled out so that the locale has no say: "tab:1_a" passes, "tab 1"
        // fails on the space.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == ':' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

std::expected<ConsoleSession, std::string> find_console_session(workspace::ProjectWindows& windows,
                                                                 const std::string& label,
                                                                 const std::optional<std::string>& session_id) {
    if (session_id && !valid_session_id(*session_id)) return std::unexpected(invalid_id);
    // Two failures are kept apart: an error from with_window concerns the window, while a null
    // session means that the window is fine but has no such console.
    auto found = with_window(windows, label, [&](workspace::ProjectWindow& window) -> ConsoleSession {
        if (!session_id) return window.shared_console;
        auto console = window.consoles.find(*session_id);
        return console == window.consoles.end() ? nullptr : console->second;
    });
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected("Connect this console before using its session.");
    return std::move(*found);
}

std::optional<asio::any_io_executor> console_connection_home(workspace::ProjectWindows& windows,
                                                             const std::string& label,
                                                             const std::optional<std::string>& session_id) {
    auto console = find_console_session(windows, label, session_id);
    if (!console) return std::nullopt;
    // The registry lock was released when find_console_session returned, so waiting for this
    // console does not hold up other windows.
    auto locked = database::lock_console_session(*console);
    if (!locked) return std::nullopt;
    const auto& session = (*locked)->database_session;
    if (!session || !session->sql) return std::nullopt;
    return session->sql->home();
}

std::expected<ConsoleSession, std::string> register_console_session(workspace::ProjectWindows& windows,
                                                                     const std::string& label,
                                                                     const std::optional<std::string>& session_id) {
    if (session_id && !valid_session_id(*session_id)) return std::unexpected(invalid_id);
    auto found = with_window(windows, label, [&](workspace::ProjectWindow& window) -> ConsoleSession {
        if (!session_id) return window.shared_console;
        // Looked up before the limit is tested: with 64 consoles registered, connecting one of
        // them again still gets its session, and only a new id is refused.
        if (auto console = window.consoles.find(*session_id); console != window.consoles.end()) return console->second;
        if (window.consoles.size() >= max_independent_consoles) return nullptr;
        return window.consoles.emplace(*session_id, new_console_session()).first->second;
    });
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected("Close an independent console session before opening another one.");
    return std::move(*found);
}

std::expected<WindowConsoles, std::string> window_console_sessions(workspace::ProjectWindows& windows,
                                                                   const std::string& label) {
    return with_window(windows, label, [](workspace::ProjectWindow& window) { return consoles_of(window); });
}

std::expected<WindowChangeGuard, std::string> begin_window_change(workspace::ProjectWindows& windows,
                                                                  const std::string& label) {
    // The mark is set and the consoles are listed under one lock. No console can be registered
    // between the two steps, so the guard's list is complete.
    auto consoles = with_window(windows, label, [](workspace::ProjectWindow& window) {
        window.changing = true;
        return consoles_of(window);
    });
    if (!consoles) return std::unexpected(std::move(consoles.error()));
    return WindowChangeGuard(windows, label, std::move(*consoles));
}

// The exchange makes a second call do nothing, so an explicit release followed by the destructor
// clears the mark once. Without it, the destructor could clear a mark that a later change of the
// same window had set.
void WindowChangeGuard::release() {
    auto* windows = std::exchange(windows_, nullptr);
    if (!windows) return;
    auto locked = windows->registry.lock();
    if (!locked) return;
    if (auto found = (*locked)->find(label_); found != (*locked)->end()) found->second.changing = false;
}

// Takes the guard by value, so the caller has to move it in and no longer holds the mark
// afterwards.
void end_window_change(WindowChangeGuard guard) { guard.release(); }

// The changing mark is not asked for, so a window can be removed in the middle of a change. A
// guard that finds no window under its label has nothing to clear.
std::optional<WindowConsoles> remove_project_window(workspace::ProjectWindows& windows, const std::string& label) {
    std::optional<workspace::ProjectWindow> removed;  // its consoles go after the lock is released
    {
        auto locked = windows.registry.lock();
        if (!locked) return std::nullopt;
        auto found = (*locked)->find(label);
        if (found == (*locked)->end()) return std::nullopt;
        // Moved out before the erase, which destroys the entry and would drop its consoles while
        // the lock is held.
        removed = std::move(found->second);
        (*locked)->erase(found);
    }
    return consoles_of(*removed);
}

}  // namespace sorvel::workspace
