/*
 * Answers what transaction state a session is in and acts on it from outside the running
 * statement. The state is read locally from the SQL connection, while a cancel has to travel over
 * the control connection because the SQL one is occupied by the statement. Both control steps are
 * bounded by control_statement_limit.
 */
#include "database/backend_state.hpp"

#include "common/deadline.hpp"
#include "postgres/typed_query.hpp"

namespace sorvel::database {
namespace {

constexpr postgres::Oid int4_type = postgres::type_oid::int4;
constexpr const char* cancel_query = "SELECT pg_catalog.pg_cancel_backend($1)";

// The pid travels as text, for example "4711", with its type declared as int4 so that the server
// does not have to infer it.
postgres::Statement cancel_statement(const DatabaseSession& session) {
    return postgres::Statement{std::string(cancel_query), {std::to_string(postgres::server_backend_pid(*session.sql))}, {int4_type}};
}

}  // namespace

std::expected<BackendState, AppError> read_backend_state(const DatabaseSession& session) {
    // Checked before the protocol state, so a lost session is reported as gone and not as busy.
    if (!session.sql || postgres::request_channel_closed(*session.sql)) {
        return std::unexpected(app_error_from_message(std::string(session_gone_sentence)));
    }
    switch (postgres::transaction_state(*session.sql)) {
        case postgres::TransactionState::idle: return BackendState::idle;
        case postgres::TransactionState::in_transaction: return BackendState::transaction;
        case postgres::TransactionState::failed: return BackendState::failed;
        default: return std::unexpected(app_error_from_message(std::string(session_busy_sentence)));
    }
}

asio::awaitable<void> cancel_on_control_session(DatabaseSession session, bool cancel) {
    if (cancel && session.control) {
        // The cancel goes first: the SQL session cannot run ROLLBACK until its current statement
        // has ended.
        auto statement = cancel_statement(session);
        co_await with_deadline(query(session.control, std::move(statement)), control_statement_limit);
    }
    std::string rollback = "ROLLBACK";
    co_await with_deadline(postgres::simple_query(session.sql, std::move(rollback)), control_statement_limit);
}

asio::awaitable<std::expected<bool, AppError>> cancel_backend(DatabaseSession session) {
    auto statement = cancel_statement(session);
    auto answer = co_await with_deadline(query(session.control, std::move(statement)), control_statement_limit);
    // Two layers can fail: an empty answer means the deadline passed, while an inner error came
    // from the query itself.
    if (!answer) co_return std::unexpected(app_error_from_message("Canceling the query timed out."));
    if (!*answer) co_return std::unexpected(answer->error());
    const auto& rows = (*answer)->rows;
    // PostgreSQL writes a true boolean as "t" in text form. True means the signal was sent, not
    // that the statement has already stopped.
    co_return !rows.empty() && !rows[0].empty() && rows[0][0] == "t";
}

asio::awaitable<void> clear_pending_edits_if_idle(const DatabaseSession& session, const ConsoleSession& console) {
    auto state = read_backend_state(session);
    // A failed read counts as not idle, so the retained rows stay when the state is unknown.
    if (state && *state == BackendState::idle) {
        (void)with_console_results(console, [](grid::RetainedResults& store) {
            if (store.grid_pending) grid::drop_full_copies(store);
        });
    }
    co_return;
}

}  // namespace sorvel::database
