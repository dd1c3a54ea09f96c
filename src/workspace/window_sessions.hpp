#pragma once

// Closing all of a window's consoles together, behind the window change and
// each console's open-transaction guard: a quit or update answer and the
// project changes close a window's sessions this way.

#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::workspace {

using database::ConsoleOperationGuard;

// The window's change mark and every console's connection-change mark, in the
// order of the change's console list. No connection has been closed yet.
struct ClosingWindow {
    WindowChangeGuard change;
    std::vector<ConsoleOperationGuard> guards;
};

// Guards the consoles one after another, the shared one first; at the first
// refusal everything taken is released and nothing is closed.
asio::awaitable<std::expected<ClosingWindow, AppError>> guard_window_sessions(workspace::ProjectWindows& windows,
                                                                              std::string label);

// Drops every guarded console's session, then releases the marks.
std::expected<void, AppError> close_guarded_sessions(ClosingWindow closing);

inline constexpr const char* project_window_closed = "This project window has closed.";

// After the window's project changed: every guarded console is closed for
// good (a holder that still has one finds it closed), the window gets a new
// shared console and no independent ones, and the change ends. The first
// failure is answered, though the project change itself stands.
std::expected<void, std::string> reset_window_consoles(ProjectWindows& windows, ClosingWindow closing);

}  // namespace sorvel::workspace
