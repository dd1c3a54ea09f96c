#pragma once

// Finding a window's consoles in the registry, and holding a window still
// while its consoles change.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "database/console_session.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::workspace {

using database::ConsoleSession;
using database::new_console_session;

inline constexpr std::size_t max_session_id_bytes = 128;
inline constexpr std::size_t max_independent_consoles = 64;

// 1 to 128 bytes of ASCII letters, digits, '-', ':' and '_'.
bool valid_session_id(const std::string& id);

using WindowConsoles = std::vector<std::pair<std::optional<std::string>, ConsoleSession>>;

std::expected<ConsoleSession, std::string> find_console_session(workspace::ProjectWindows& windows,
                                                                 const std::string& label,
                                                                 const std::optional<std::string>& session_id);
std::expected<WindowConsoles, std::string> window_console_sessions(workspace::ProjectWindows& windows,
                                                                   const std::string& label);

// Where a command on the console best starts: the thread of its SQL session's
// driver. None when the console is not found or has no open connection; the
// command then starts on the runtime's workers and answers as it always has.
// A connection that closes or changes after this still takes the command's
// requests correctly, only with a hand-off between threads.
std::optional<asio::any_io_executor> console_connection_home(workspace::ProjectWindows& windows,
                                                             const std::string& label,
                                                             const std::optional<std::string>& session_id);

// The console to connect: the shared one, a registered independent one, or a
// new independent one (at most 64 per window).
std::expected<ConsoleSession, std::string> register_console_session(workspace::ProjectWindows& windows,
                                                                     const std::string& label,
                                                                     const std::optional<std::string>& session_id);

// Holds the window's change mark until released.
class WindowChangeGuard {
public:
    WindowChangeGuard(workspace::ProjectWindows& windows, std::string label, WindowConsoles consoles)
        : windows_(&windows), label_(std::move(label)), consoles_(std::move(consoles)) {}
    WindowChangeGuard(WindowChangeGuard&& other) noexcept
        : windows_(std::exchange(other.windows_, nullptr)), label_(std::move(other.label_)),
          consoles_(std::move(other.consoles_)) {}
    WindowChangeGuard& operator=(WindowChangeGuard&&) = delete;
    WindowChangeGuard(const WindowChangeGuard&) = delete;
    ~WindowChangeGuard() { release(); }

    const std::string& label() const { return label_; }
    const WindowConsoles& consoles() const { return consoles_; }
    void release();

private:
    workspace::ProjectWindows* windows_;
    std::string label_;
    WindowConsoles consoles_;
};

std::expected<WindowChangeGuard, std::string> begin_window_change(workspace::ProjectWindows& windows,
                                                                  const std::string& label);
void end_window_change(WindowChangeGuard guard);

// Takes the window out of the registry and answers its consoles.
std::optional<WindowConsoles> remove_project_window(workspace::ProjectWindows& windows, const std::string& label);

}  // namespace sorvel::workspace
