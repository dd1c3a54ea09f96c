#include "database/transaction_status.hpp"

namespace sorvel::database {

asio::awaitable<std::expected<std::optional<TransactionStatus>, postgres::AppError>> read_transaction_status(
    ConsoleSession console) {
    auto guard = begin_console_operation(console, ConsoleOperation::transaction);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    if (!guard->snapshot()) co_return std::optional<TransactionStatus>{};
    auto probe = co_await probe_transaction_state(console, *guard->snapshot());
    guard->release();
    if (!probe) co_return std::unexpected(std::move(probe.error()));
    co_return TransactionStatus{probe->state, probe->grid_changes_submitted, probe->cleared};
}

command::ReplyJson serialize_transaction_status(const TransactionStatus& status) {
    command::ReplyJson out = command::ReplyJson::object();
    out["state"] = status.state;
    out["gridPending"] = status.grid_pending;
    if (status.connection_lost) out["connectionLost"] = true;
    return out;
}

}  // namespace sorvel::database
