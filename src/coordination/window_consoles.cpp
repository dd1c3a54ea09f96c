#include "coordination/window_consoles.hpp"

#include "database/console_cancel.hpp"
#include "workspace/window_sessions.hpp"

namespace sorvel::coordination {
namespace {

bool has_project(workspace::ProjectWindows& windows, const std::string& label) {
    auto registry = windows.registry.lock();
    return !registry || (*registry)->contains(label);  // an abandoned lock answers through the change
}

}  // namespace

void close_window_consoles(command::Runtime& runtime, workspace::WindowConsoles consoles) {
    runtime.spawn([consoles = std::move(consoles)]() -> asio::awaitable<void> {
        for (const auto& entry : consoles) {
            const auto& console = entry.second;
            (void)co_await database::cancel_running_query(console);
            // Not the guarded close: a closed window's open transaction must not
            // keep its connection alive; the server rolls it back.
            (void)database::clear_database_session(console, true);
        }
    });
}

asio::awaitable<std::expected<void, std::string>> close_window_sessions(workspace::ProjectWindows& windows,
                                                                        const std::string& window_label) {
    if (!has_project(windows, window_label)) co_return std::expected<void, std::string>{};
    auto closing = co_await workspace::guard_window_sessions(windows, window_label);
    if (!closing) co_return std::unexpected(std::move(closing.error().message));
    auto closed = workspace::close_guarded_sessions(std::move(*closing));
    if (!closed) co_return std::unexpected(std::move(closed.error().message));
    co_return std::expected<void, std::string>{};
}

}  // namespace sorvel::coordination
