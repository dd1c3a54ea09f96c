/*
 * Ends the database work that belongs to one window. There are two ways to close:
 * close_window_consoles runs in the background for a window already gone and forces the sessions
 * shut, while close_window_sessions first guards them and can be refused. A running export is
 * stopped on its own, through a flag and a wake-up.
 */
#include "app/window_consoles.hpp"

#include "database/window_sessions.hpp"
#include "ipc/queries.hpp"

namespace sorvel::app {
namespace {

bool has_project(workspace::ProjectWindows& windows, const std::string& label) {
    auto registry = windows.registry.lock();
    // A registry that cannot be locked counts as having the project, so close_window_sessions goes
    // on and reports the failure instead of succeeding silently.
    return !registry || (*registry)->contains(label);  // an abandoned lock answers through the change
}

}  // namespace

void close_window_consoles(Application& app, database::WindowConsoles consoles) {
    app.runtime().spawn([consoles = std::move(consoles)]() -> asio::awaitable<void> {
        for (const auto& entry : consoles) {
            const auto& console = entry.second;
            (void)co_await ipc::cancel_running_query(console);
            // Not the guarded close: a closed window's open transaction must not
            // keep its connection alive; the server rolls it back.
            (void)database::clear_database_session(console, true);
        }
    });
}

asio::awaitable<std::expected<void, std::string>> close_window_sessions(Application& app,
                                                                        const std::string& window_label) {
    auto& windows = app.state().project_windows;
    // A window without a project has no sessions to close, which counts as success.
    if (!has_project(windows, window_label)) co_return std::expected<void, std::string>{};
    auto closing = co_await database::guard_window_sessions(windows, window_label);
    if (!closing) co_return std::unexpected(std::move(closing.error().message));
    auto closed = database::close_guarded_sessions(std::move(*closing));
    if (!closed) co_return std::unexpected(std::move(closed.error().message));
    co_return std::expected<void, std::string>{};
}

CommandOutcome cancel_console_export(Application& app, const std::string& window_label,
                                     const std::optional<std::string>& session_id, const std::string& export_id) {
    auto console = database::find_console_session(app.state().project_windows, window_label, session_id);
    if (!console) {
        return std::unexpected(database::app_error_to_invoke_error(database::app_error_from_message(console.error())));
    }
    auto locked = database::lock_console_session(*console);
    if (!locked) return std::unexpected(database::app_error_to_invoke_error(std::move(locked.error())));
    auto& running = (*locked)->running_export;
    // The id must match, so a late cancel for export "a" leaves a running export "b" alone and
    // answers false.
    if (!running || running->export_id != export_id) return ReplyJson(false);
    // The flag is set before the wake-up, so the woken export finds it already raised.
    if (running->stop) running->stop->store(true, std::memory_order_release);
    if (running->wake) running->wake();
    return ReplyJson(true);
}

}  // namespace sorvel::app
