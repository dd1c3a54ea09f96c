#pragma once

// The console's transaction: its state report and its end. The console-level
// marks (query, cancel) belong to the caller; these work on the copied session.

#include <chrono>
#include <expected>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "database/app_error.hpp"
#include "database/query_session.hpp"

namespace sorvel::database {

enum class TransactionStateName { idle, transaction, failed };

struct TransactionStatus {
    TransactionStateName state = TransactionStateName::idle;
    bool grid_pending = false;
    bool connection_lost = false;  // the console must drop its session and connect again
};

void to_json(nlohmann::ordered_json& out, const TransactionStatus& status);

inline constexpr std::chrono::seconds finish_limit{60};
inline constexpr std::string_view commit_timeout_sentence = "Committing the transaction timed out.";
inline constexpr std::string_view rollback_timeout_sentence = "Rolling back the transaction timed out.";
inline constexpr std::string_view check_timeout_sentence = "Checking the SQL transaction timed out.";
inline constexpr std::string_view cancel_timeout_sentence = "Canceling the query timed out.";

// True when the connection's request channel is closed or it recorded a terminal error.
bool session_connection_closed(const SharedConnection& connection);

// The state, with connection loss; empties the console's results when the
// connection is lost, and its edit rows when a transaction with grid
// changes has ended.
asio::awaitable<std::expected<TransactionStatus, AppError>> probe_transaction_state(QuerySession session,
                                                                                   WithResults with_results);

// COMMIT (commit true) or ROLLBACK of the SQL session's transaction. A COMMIT
// that the server answers with ROLLBACK is reported as a failed transaction.
asio::awaitable<std::expected<TransactionStatus, AppError>> finish_transaction(QuerySession session,
                                                                              WithResults with_results, bool commit);

}  // namespace sorvel::database
