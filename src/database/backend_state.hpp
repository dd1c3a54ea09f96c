#pragma once

// The SQL session's transaction state, and the small control steps around a
// run: abandoning a transaction, cancelling the backend.

#include <expected>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "database/console_results.hpp"

namespace sorvel::database {

enum class BackendState { idle, transaction, failed };

inline constexpr std::string_view session_gone_sentence = "The PostgreSQL session is no longer available.";
inline constexpr std::string_view session_busy_sentence =
    "The PostgreSQL session is busy. Try again when the query finishes.";

// Read from the SQL connection's own protocol state: exact between requests,
// and independent of the server's activity tracking.
std::expected<BackendState, AppError> read_backend_state(const DatabaseSession& session);

// Optionally cancels the SQL session's statement on the Control session,
// then rolls the SQL session back; each step within 15 seconds, outcomes ignored.
asio::awaitable<void> cancel_on_control_session(DatabaseSession session, bool cancel);

// Asks the server to cancel the SQL session's running statement through the
// Control session; the answer of pg_cancel_backend.
asio::awaitable<std::expected<bool, AppError>> cancel_backend(DatabaseSession session);

// After a statement batch: when the session is idle, submitted grid changes
// are gone with their transaction, and so are the edit rows.
asio::awaitable<void> clear_pending_edits_if_idle(const DatabaseSession& session, const ConsoleSession& console);

}  // namespace sorvel::database
