/*
 * Stops a console's work by one of two routes. A running export is told directly through its stop
 * flag and wake callback; a running statement is cancelled by the server on request. The console
 * lock covers just the checks and marks and is released before the wait for the server.
 */
#include "database/console_cancel.hpp"

#include "database/backend_state.hpp"

namespace sorvel::database {
namespace {

// Wakes the console's running export when it is the one named (any, when none is named).
bool stop_running_export(ConsoleState& state, const std::string* export_id) {
    auto& running = state.running_export;
    if (!running || (export_id && running->export_id != *export_id)) return false;
    // The flag is set before the wake call, so an export that wakes up finds it already raised.
    if (running->stop) running->stop->store(true, std::memory_order_release);
    if (running->wake) running->wake();
    return true;
}

}  // namespace

asio::awaitable<std::expected<bool, AppError>> cancel_running_query(ConsoleSession console) {
    {
        auto locked = lock_console_session(console);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        // An export takes precedence: once it has been signalled, no cancel is sent to the server.
        if (stop_running_export(**locked, nullptr)) co_return true;
    }
    std::optional<ConsoleOperationGuard> cancel_mark;
    DatabaseSession session;
    {
        auto locked = lock_console_session(console);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        auto& state = **locked;
        auto snapshot = connected_session_snapshot(state);
        if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
        if (!state.query_running || state.cancelling) co_return false;
        // Marked under the same lock as the check, so two simultaneous calls cannot both go on.
        // While it is set, console_busy_error refuses new operations, so a late cancel cannot hit
        // a statement started after the one it was meant for.
        state.cancelling = true;
        session = std::move(*snapshot);
    }
    // Clears the cancel mark on every way out.
    cancel_mark.emplace(console, ConsoleOperation::cancel, std::nullopt);
    // cancel_mark is a local of this coroutine, so the mark stays set until the server has
    // answered or the wait has timed out.
    co_return co_await cancel_backend(std::move(session));
}

std::expected<bool, AppError> cancel_console_export(const ConsoleSession& console, const std::string& export_id) {
    auto locked = lock_console_session(console);
    if (!locked) return std::unexpected(std::move(locked.error()));
    // Called under the lock, because release resets running_export when the query ends.
    return stop_running_export(**locked, &export_id);
}

}  // namespace sorvel::database
