/*
 * Ends a console's transaction with COMMIT or ROLLBACK and adjusts the console's results
 * afterwards. A commit is probed first, so that a failed or lost transaction is answered without
 * sending the statement; a rollback is probed only when the connection is already closed. Once the
 * server has answered, the results and, after a lost connection, the session itself are changed
 * together under the console lock.
 */
#include "database/transaction_control.hpp"

#include "database/control_steps.hpp"
#include "common/deadline.hpp"
#include "database/backend_state.hpp"
#include "database/query.hpp"
#include "grid/display_rows.hpp"

namespace sorvel::database {

asio::awaitable<std::expected<TransactionStatus, AppError>> finish_session_transaction(ConsoleSession console,
                                                                                      DatabaseSession session,
                                                                                      bool commit) {
    if (commit || session_connection_closed(*session.sql)) {
        auto probed = co_await probe_transaction_state(console, session);
        if (!probed) co_return std::unexpected(std::move(probed.error()));
        if (probed->cleared) co_return TransactionStatus{probed->state, probed->grid_changes_submitted, true};
        // The transaction stays open in its failed state here: PostgreSQL would answer COMMIT with
        // ROLLBACK, and the caller has to ask for that explicitly.
        if (commit && probed->state == "failed") co_return sentence(failed_commit_sentence);
    }
    std::string statement = commit ? "COMMIT" : "ROLLBACK";
    auto answer = co_await with_deadline(postgres::simple_query(session.sql, std::move(statement)), finish_limit);
    if (!answer) co_return sentence(commit ? commit_timeout_sentence : rollback_timeout_sentence);
    // Two results are nested: the outer one fails when finish_limit runs out, the inner one
    // carries the query's own error.
    if (!*answer) {
        co_await clear_pending_edits_if_idle(session, console);
        co_return std::unexpected(answer->error());
    }
    // The transaction failed between the probe and the COMMIT: nothing was committed.
    const auto& results = **answer;
    if (commit && !results.empty() && grid::command_label(results.back().command_tag) == "ROLLBACK") {
        co_await clear_pending_edits_if_idle(session, console);
        co_return sentence(commit_rolled_back_sentence);
    }
    TransactionStatus status{"idle", false, session_connection_closed(*session.sql)};
    std::optional<DatabaseSession> dropped;  // closes after the console lock is released
    {
        auto locked = lock_console_session(console);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        grid::drop_full_copies((*locked)->results);
        if (status.connection_lost) {
            dropped = std::exchange((*locked)->database_session, std::nullopt);
            grid::clear_console_results((*locked)->results);
        }
    }
    co_return status;
}

}  // namespace sorvel::database
