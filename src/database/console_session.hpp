#pragma once

// A console of a project window: at most one connection pair, its retained
// results, and the marks of the long operation running on it. Locks: the
// window registry, then a console, then a connection's terminal-error slot;
// none is held across a wait, the marks keep two operations apart.

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "common/guarded.hpp"
#include "model/app_error_form.hpp"
#include "database/database_session.hpp"
#include "grid/retained_results.hpp"

namespace sorvel::database {

struct RunningExport {
    std::string export_id;
    std::shared_ptr<std::atomic<bool>> stop;
    std::function<void()> wake;
};

struct ConsoleState {
    grid::RetainedResults results;
    std::optional<DatabaseSession> database_session;
    std::optional<RunningExport> running_export;
    bool query_running = false;
    bool schema_refreshing = false;
    bool connection_changing = false;
    bool cancelling = false;
    bool closed = false;
};

struct ConsoleHandle {
    Guarded<ConsoleState> state;
};

// Shared by the window, running commands and operation guards.
using ConsoleSession = std::shared_ptr<ConsoleHandle>;
using LockedConsole = Guarded<ConsoleState>::Locked;

ConsoleSession new_console_session();

enum class ConsoleOperation { query, transaction, schema_refresh, connection_change, cancel };

// Holds an operation's mark until released (explicitly or when it goes).
class ConsoleOperationGuard {
public:
    ConsoleOperationGuard(ConsoleSession console, ConsoleOperation operation, std::optional<DatabaseSession> snapshot)
        : console_(std::move(console)), operation_(operation), snapshot_(std::move(snapshot)) {}
    ConsoleOperationGuard(ConsoleOperationGuard&& other) noexcept
        : console_(std::exchange(other.console_, nullptr)), operation_(other.operation_),
          snapshot_(std::move(other.snapshot_)) {}
    ConsoleOperationGuard& operator=(ConsoleOperationGuard&&) = delete;
    ConsoleOperationGuard(const ConsoleOperationGuard&) = delete;
    ~ConsoleOperationGuard();

    const ConsoleSession& console() const { return console_; }
    ConsoleOperation operation() const { return operation_; }
    const std::optional<DatabaseSession>& snapshot() const { return snapshot_; }
    void release();

private:
    ConsoleSession console_;
    ConsoleOperation operation_;
    std::optional<DatabaseSession> snapshot_;
};

std::expected<LockedConsole, AppError> lock_console_session(const ConsoleSession& console);
std::expected<void, AppError> console_busy_error(const ConsoleState& state);
std::expected<DatabaseSession, AppError> connected_session_snapshot(const ConsoleState& state);
std::expected<ConsoleOperationGuard, AppError> begin_console_operation(const ConsoleSession& console,
                                                                       ConsoleOperation operation);
void end_console_operation(ConsoleOperationGuard guard);

bool session_connection_closed(const postgres::DatabaseConnection& connection);

struct TransactionProbe {
    std::string state;  // "idle", "transaction" or "failed"
    bool grid_changes_submitted = false;
    bool cleared = false;
};

asio::awaitable<std::expected<TransactionProbe, AppError>> probe_transaction_state(ConsoleSession console,
                                                                                  DatabaseSession session);
asio::awaitable<std::expected<ConsoleOperationGuard, AppError>> close_database_session_guarded(ConsoleSession console);

void clear_console_results(ConsoleState& state);
std::expected<void, AppError> clear_database_session(const ConsoleSession& console, bool closed);

}  // namespace sorvel::database
