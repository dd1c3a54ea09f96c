/*
 * Keeps one console's session state consistent while several operations want it.
 * begin_console_operation checks the busy flags and sets one under the console lock, then returns
 * a guard whose release clears it; the work itself runs without the lock on a copy of the session.
 * Closing a session adds a transaction probe, so open work is not lost. Callers must hold the
 * guard until their operation is over.
 */
#include "database/console_session.hpp"

namespace sorvel::database {
namespace {

constexpr const char* unavailable = "The database session is unavailable.";
constexpr const char* open_transaction =
    "Commit or roll back the active transaction before closing this session, changing its connection, changing "
    "projects, or restoring a database.";
constexpr const char* submitted_grid_changes =
    "Commit or roll back submitted grid changes before disconnecting or changing projects.";
constexpr const char* session_busy = "The PostgreSQL session is busy. Try again when the query finishes.";

// Prefers the recorded terminal error, which names the cause, to the general message for a closed
// channel.
std::optional<AppError> recorded_failure(const postgres::DatabaseConnection& connection) {
    if (auto slot = postgres::connection_terminal_error(connection).lock(); slot && **slot) return ***slot;
    if (postgres::request_channel_closed(connection)) {
        return app_error_from_message("The PostgreSQL connection closed. Reconnect to continue.");
    }
    return std::nullopt;
}

}  // namespace

ConsoleSession new_console_session() { return std::make_shared<ConsoleHandle>(); }

std::expected<LockedConsole, AppError> lock_console_session(const ConsoleSession& console) {
    auto locked = console->state.lock();
    if (!locked) return std::unexpected(app_error_from_message(unavailable));
    return std::move(*locked);
}

// The closed check comes first, so a closed console is reported as such even while a flag is still
// set. Success means that none of the four activity flags is set. The caller must hold the console
// lock.
std::expected<void, AppError> console_busy_error(const ConsoleState& state) {
    if (state.closed) return std::unexpected(app_error_from_message("This console session has been closed."));
    if (state.query_running || state.cancelling) {
        return std::unexpected(app_error_from_message("Wait for the running query to finish or cancel it first."));
    }
    if (state.schema_refreshing) return std::unexpected(app_error_from_message("Wait for schema refresh to finish."));
    if (state.connection_changing) {
        return std::unexpected(app_error_from_message("A connection change is already in progress."));
    }
    return {};
}

// Returns a copy that can be used after the lock is released. Fails during a connection change,
// without a session, or when either connection has failed, so both the SQL and the control
// connection must be set.
std::expected<DatabaseSession, AppError> connected_session_snapshot(const ConsoleState& state) {
    if (state.connection_changing) return std::unexpected(app_error_from_message("A connection change is in progress."));
    if (!state.database_session) {
        return std::unexpected(app_error_from_message("Connect to a PostgreSQL database first."));
    }
    DatabaseSession copy = *state.database_session;
    for (const auto* connection : {copy.sql.get(), copy.control.get()}) {
        if (auto failure = recorded_failure(*connection)) return std::unexpected(std::move(*failure));
    }
    return copy;
}

std::expected<ConsoleOperationGuard, AppError> begin_console_operation(const ConsoleSession& console,
                                                                       ConsoleOperation operation) {
    auto locked = lock_console_session(console);
    if (!locked) return std::unexpected(std::move(locked.error()));
    auto& state = **locked;
    // Check and mark happen under one lock, so two operations cannot both find the console free.
    if (auto busy = console_busy_error(state); !busy) return std::unexpected(std::move(busy.error()));
    std::optional<DatabaseSession> snapshot;
    // These two need a working connection. The others accept a missing or failed one: a connection
    // change on a console that was never connected gets an empty snapshot, and a broken session
    // can still be closed.
    if (operation == ConsoleOperation::query || operation == ConsoleOperation::schema_refresh) {
        auto connected = connected_session_snapshot(state);
        if (!connected) return std::unexpected(std::move(connected.error()));
        snapshot = std::move(*connected);
    } else {
        snapshot = state.database_session;
    }
    switch (operation) {
    case ConsoleOperation::query:
    case ConsoleOperation::transaction:
        state.query_running = true;
        break;
    case ConsoleOperation::schema_refresh:
        state.schema_refreshing = true;
        break;
    case ConsoleOperation::connection_change:
        state.connection_changing = true;
        break;
    case ConsoleOperation::cancel:
        state.cancelling = true;
        break;
    }
    return ConsoleOperationGuard(console, operation, std::move(snapshot));
}

void ConsoleOperationGuard::release() {
    // Taking the console out first makes a second release do nothing, so an explicit release and
    // the destructor can both run.
    auto console = std::exchange(console_, nullptr);
    if (!console) return;
    auto locked = console->state.lock();
    if (!locked) return;
    auto& state = **locked;
    switch (operation_) {
    case ConsoleOperation::query:
    case ConsoleOperation::transaction:
        state.query_running = false;
        // An export belongs to the query that holds the flag, so it goes with it and can no longer
        // be signalled.
        state.running_export.reset();
        break;
    case ConsoleOperation::schema_refresh:
        state.schema_refreshing = false;
        break;
    case ConsoleOperation::connection_change:
        state.connection_changing = false;
        break;
    case ConsoleOperation::cancel:
        state.cancelling = false;
        break;
    }
}

ConsoleOperationGuard::~ConsoleOperationGuard() { release(); }

// Takes the guard by value, so the caller gives it up and the flag is cleared at once instead of
// at the end of the caller's scope.
void end_console_operation(ConsoleOperationGuard guard) { guard.release(); }

// A recorded terminal error counts as closed even if the request channel still looks open.
bool session_connection_closed(const postgres::DatabaseConnection& connection) {
    if (postgres::request_channel_closed(connection)) return true;
    auto slot = postgres::connection_terminal_error(connection).lock();
    return slot && (*slot)->has_value();
}

// The state comes from the SQL connection's own transaction status (libpq
// tracks it from every ReadyForQuery), which holds whether or not the server
// tracks activities.
asio::awaitable<std::expected<TransactionProbe, AppError>> probe_transaction_state(ConsoleSession console,
                                                                                  DatabaseSession session) {
    const bool sql_closed = session_connection_closed(*session.sql);
    const bool control_closed = session_connection_closed(*session.control);
    TransactionProbe probe;
    if (sql_closed) {
        // A transaction cannot outlive its connection, so a lost SQL connection leaves nothing to
        // commit or roll back.
        probe.state = "idle";
    } else {
        switch (postgres::transaction_state(*session.sql)) {
        case postgres::TransactionState::idle:
            probe.state = "idle";
            break;
        case postgres::TransactionState::in_transaction:
            probe.state = "transaction";
            break;
        case postgres::TransactionState::failed:
            probe.state = "failed";
            break;
        case postgres::TransactionState::active:
        case postgres::TransactionState::unknown:
            co_return std::unexpected(app_error_from_message(session_busy));
        }
    }
    // Losing only the control connection does not drop a session with an open transaction, which
    // can still be finished on the SQL connection. With the SQL session idle, the same loss clears
    // it.
    probe.cleared = sql_closed || (control_closed && probe.state == "idle");
    auto locked = lock_console_session(console);
    if (!locked) co_return std::unexpected(std::move(locked.error()));
    auto& state = **locked;
    // The console is locked only now, after both connections have been examined. A cleared probe
    // drops the session together with its results.
    if (probe.cleared) {
        state.database_session.reset();
        clear_console_results(state);
    } else if (probe.state == "idle" && state.results.grid_pending) {
        grid::drop_full_copies(state.results);
    }
    // Read after the clean-up above, so it reports what is still pending.
    probe.grid_changes_submitted = state.results.grid_pending;
    co_return probe;
}

// On success the caller receives the guard with connection_changing still set, so nothing can
// start before the change is made. On failure the local guard clears the flag again. The session
// itself is not dropped here.
asio::awaitable<std::expected<ConsoleOperationGuard, AppError>> close_database_session_guarded(ConsoleSession console) {
    auto guard = begin_console_operation(console, ConsoleOperation::connection_change);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    std::optional<std::string> transaction;
    if (guard->snapshot()) {
        // Uses the guard's snapshot, because connected_session_snapshot refuses while
        // connection_changing is set.
        auto probe = co_await probe_transaction_state(console, *guard->snapshot());
        if (!probe) co_return std::unexpected(std::move(probe.error()));
        transaction = probe->state;
    }
    {
        auto locked = lock_console_session(console);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        // Tested before the transaction state, so pending grid changes give the more specific
        // message.
        if ((*locked)->results.grid_pending) co_return std::unexpected(app_error_from_message(submitted_grid_changes));
    }
    if (transaction && *transaction != "idle") co_return std::unexpected(app_error_from_message(open_transaction));
    co_return std::move(*guard);
}

void clear_console_results(ConsoleState& state) { grid::clear_console_results(state.results); }

std::expected<void, AppError> clear_database_session(const ConsoleSession& console, bool closed) {
    std::optional<DatabaseSession> dropped;  // goes after the lock is released
    auto locked = lock_console_session(console);
    if (!locked) return std::unexpected(std::move(locked.error()));
    auto& state = **locked;
    // Moved into a variable declared before the lock, which is therefore destroyed after it;
    // ending a connection does not hold up others waiting for the console.
    dropped = std::exchange(state.database_session, std::nullopt);
    clear_console_results(state);
    // True makes console_busy_error refuse further operations; false leaves the console free to
    // connect again.
    state.closed = closed;
    return {};
}

}  // namespace sorvel::database
