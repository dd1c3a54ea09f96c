#include "database/transaction_control.hpp"

#include "common/deadline.hpp"
#include "database/backend_state.hpp"
#include "database/query.hpp"
#include "grid/display_rows.hpp"

namespace sorvel::database {
namespace {

std::unexpected<AppError> sentence(std::string_view text) {
    return std::unexpected(app_error_from_message(std::string(text)));
}

// With the Control session gone, the SQL session answers for itself.
asio::awaitable<std::expected<TransactionStateName, AppError>> savepoint_probe(SharedConnection sql) {
    std::string probe = "SAVEPOINT sorvel_check_transaction; RELEASE SAVEPOINT sorvel_check_transaction";
    auto answer = co_await with_deadline(simple_query(std::move(sql), std::move(probe)), control_statement_limit);
    if (!answer) co_return sentence(check_timeout_sentence);
    if (*answer) co_return TransactionStateName::transaction;
    const auto& code = answer->error().code;
    if (code == "25P01") co_return TransactionStateName::idle;
    if (code == "25P02") co_return TransactionStateName::failed;
    co_return std::unexpected(answer->error());
}

TransactionStateName state_name(BackendState state) {
    switch (state) {
        case BackendState::transaction: return TransactionStateName::transaction;
        case BackendState::failed: return TransactionStateName::failed;
        case BackendState::idle: break;
    }
    return TransactionStateName::idle;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const TransactionStatus& status) {
    static constexpr const char* names[] = {"idle", "transaction", "failed"};
    out = nlohmann::ordered_json::object();
    out["state"] = names[static_cast<int>(status.state)];
    out["gridPending"] = status.grid_pending;
    if (status.connection_lost) out["connectionLost"] = true;
}

bool session_connection_closed(const SharedConnection& connection) {
    if (!connection || request_channel_closed(*connection)) return true;
    auto slot = connection_terminal_error(*connection).lock();
    return slot && (*slot)->has_value();
}

asio::awaitable<std::expected<TransactionStatus, AppError>> probe_transaction_state(QuerySession session,
                                                                                   WithResults with_results) {
    TransactionStatus status;
    const bool sql_closed = session_connection_closed(session.sql);
    const bool control_closed = session_connection_closed(session.control);
    if (!sql_closed) {
        if (control_closed) {
            auto probed = co_await savepoint_probe(session.sql);
            if (!probed) co_return std::unexpected(probed.error());
            status.state = *probed;
        } else {
            auto state = read_backend_state(session);
            if (!state) co_return std::unexpected(state.error());
            status.state = state_name(*state);
        }
    }
    status.connection_lost = sql_closed || (control_closed && status.state == TransactionStateName::idle);
    auto changed = with_results([&](RetainedResults& store) {
        if (status.connection_lost) {
            clear_console_results(store);
        } else if (status.state == TransactionStateName::idle && store.grid_pending) {
            drop_full_copies(store);
        }
        status.grid_pending = store.grid_pending;
    });
    if (!changed) co_return std::unexpected(changed.error());
    co_return status;
}

asio::awaitable<std::expected<TransactionStatus, AppError>> finish_transaction(QuerySession session,
                                                                              WithResults with_results, bool commit) {
    if (commit || session_connection_closed(session.sql)) {
        auto probed = co_await probe_transaction_state(session, with_results);
        if (!probed) co_return probed;
        if (probed->connection_lost) co_return probed;
        if (commit && probed->state == TransactionStateName::failed) co_return sentence(failed_commit_sentence);
    }
    std::string statement = commit ? "COMMIT" : "ROLLBACK";
    auto answer = co_await with_deadline(simple_query(session.sql, std::move(statement)), finish_limit);
    if (!answer) co_return sentence(commit ? commit_timeout_sentence : rollback_timeout_sentence);
    if (!*answer) {
        co_await clear_pending_edits_if_idle(session, with_results);
        co_return std::unexpected(answer->error());
    }
    // The transaction failed between the probe and the COMMIT: nothing was committed.
    const auto& results = **answer;
    if (commit && !results.empty() && grid::command_label(results.back().command_tag) == "ROLLBACK") {
        co_await clear_pending_edits_if_idle(session, with_results);
        co_return sentence(failed_commit_sentence);
    }
    TransactionStatus status;
    status.connection_lost = session_connection_closed(session.sql);
    auto changed = with_results([&](RetainedResults& store) {
        drop_full_copies(store);
        if (status.connection_lost) clear_console_results(store);
    });
    if (!changed) co_return std::unexpected(changed.error());
    co_return status;
}

}  // namespace sorvel::database
