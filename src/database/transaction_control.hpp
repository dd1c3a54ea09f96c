#pragma once

// Ending the console's transaction, and the cancel of its running work. The
// console's operation marks are taken by the callers.

#include <chrono>
#include <expected>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "database/console_results.hpp"
#include "database/transaction_status.hpp"

namespace sorvel::database {

inline constexpr std::chrono::seconds finish_limit{60};
inline constexpr std::string_view commit_timeout_sentence = "Committing the transaction timed out.";
inline constexpr std::string_view rollback_timeout_sentence = "Rolling back the transaction timed out.";

// COMMIT (commit true) or ROLLBACK on the SQL session. A COMMIT that the
// server answers with ROLLBACK is reported as a failed transaction.
asio::awaitable<std::expected<TransactionStatus, AppError>> finish_session_transaction(ConsoleSession console,
                                                                                      DatabaseSession session,
                                                                                      bool commit);

}  // namespace sorvel::database
