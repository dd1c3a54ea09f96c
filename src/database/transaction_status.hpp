#pragma once

// The transaction status of a console as the interface reads it.

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "database/console_session.hpp"

namespace sorvel::database {

struct TransactionStatus {
    std::string state;  // "idle", "transaction" or "failed"
    bool grid_pending = false;
    bool connection_lost = false;
};

// None when the console has no connection.
asio::awaitable<std::expected<std::optional<TransactionStatus>, AppError>> read_transaction_status(
    ConsoleSession console);

// The same read by an operation that already holds the console's mark, on the session it holds.
asio::awaitable<std::expected<TransactionStatus, AppError>> read_held_transaction_status(ConsoleSession console,
                                                                                         DatabaseSession session);

}  // namespace sorvel::database

namespace sorvel::model {
// {"state", "gridPending"[, "connectionLost": true]}
template <>
struct Form<database::TransactionStatus> : RecordForm<database::TransactionStatus> {};
extern template struct RecordForm<database::TransactionStatus>;
}  // namespace sorvel::model
