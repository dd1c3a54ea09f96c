/*
 * Closes a window's consoles in two steps: guard_window_sessions collects the marks, then one of
 * the two closing functions clears the sessions and releases them. ClosingWindow carries the marks
 * between the steps and is taken by value, so the closing function owns them. A console that fails
 * to clear does not stop the loop.
 */
#include "workspace/window_sessions.hpp"

#include "workspace/window_binding.hpp"

namespace sorvel::workspace {

asio::awaitable<std::expected<ClosingWindow, AppError>> guard_window_sessions(workspace::ProjectWindows& windows,
                                                                              std::string label) {
    auto change = begin_window_change(windows, label);
    if (!change) co_return std::unexpected(app_error_from_message(std::move(change.error())));
    // The coroutine owns the change from here, so an early co_return destroys it with the guards
    // taken so far.
    ClosingWindow closing{std::move(*change), {}};
    for (const auto& entry : closing.change.consoles()) {
        auto guard = co_await database::close_database_session_guarded(entry.second);
        if (!guard) co_return std::unexpected(std::move(guard.error()));
        closing.guards.push_back(std::move(*guard));
    }
    co_return closing;
}

std::expected<void, AppError> close_guarded_sessions(ClosingWindow closing) {
    std::expected<void, AppError> outcome;
    for (auto& guard : closing.guards) {
        auto cleared = database::clear_database_session(guard.console(), false);
        // outcome is true only until the first error, so later ones do not replace it.
        if (!cleared && outcome) outcome = std::move(cleared);
        guard.release();
    }
    closing.change.release();
    return outcome;
}

std::expected<void, std::string> reset_window_consoles(ProjectWindows& windows, ClosingWindow closing) {
    std::expected<void, std::string> outcome;
    for (auto& guard : closing.guards) {
        // True here, unlike in close_guarded_sessions, as the window gets a new console below.
        auto cleared = database::clear_database_session(guard.console(), true);
        if (!cleared && outcome) outcome = std::unexpected(std::move(cleared.error().message));
        guard.release();
    }
    {
        // The block drops the registry lock before the change is released.
        auto registry = windows.registry.lock();
        if (!registry) {
            if (outcome) outcome = std::unexpected(std::string(project_windows_unavailable));
        } else if (auto entry = (*registry)->find(closing.change.label()); entry == (*registry)->end()) {
            if (outcome) outcome = std::unexpected(std::string(project_window_closed));
        } else {
            entry->second.shared_console = database::new_console_session();
            entry->second.consoles.clear();
        }
    }
    closing.change.release();
    return outcome;
}

}  // namespace sorvel::workspace
