/*
 * Names the record fields of a transaction status and builds that status from a probe of the
 * console's session. The public read takes the console's transaction mark, probes the session in
 * the guard's snapshot and gives the mark back before it looks at the result, while the held read
 * does the probe alone and leaves the mark to its caller.
 */
#include "database/transaction_status.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

template <>
struct Record<database::TransactionStatus> {
    static constexpr std::string_view expecting = "struct TransactionStatus";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"state", &database::TransactionStatus::state, Presence::required},
        Member{"gridPending", &database::TransactionStatus::grid_pending, Presence::required},
        Member{"connectionLost", &database::TransactionStatus::connection_lost, Presence::defaulted,
               Written::only_when_true},
    };
};

// The header declares this instantiation extern, so its one definition is here, after the Record
// specialization it needs.
template struct RecordForm<database::TransactionStatus>;

}  // namespace sorvel::model

namespace sorvel::database {

asio::awaitable<std::expected<std::optional<TransactionStatus>, AppError>> read_transaction_status(
    ConsoleSession console) {
    auto guard = begin_console_operation(console, ConsoleOperation::transaction);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    if (!guard->snapshot()) co_return std::optional<TransactionStatus>{};
    auto status = co_await read_held_transaction_status(console, *guard->snapshot());
    guard->release();
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return std::move(*status);
}

asio::awaitable<std::expected<TransactionStatus, AppError>> read_held_transaction_status(ConsoleSession console,
                                                                                         DatabaseSession session) {
    auto probe = co_await probe_transaction_state(std::move(console), std::move(session));
    if (!probe) co_return std::unexpected(std::move(probe.error()));
    // A probe that cleared the console is what counts as a lost connection.
    co_return TransactionStatus{probe->state, probe->grid_changes_submitted, probe->cleared};
}

}  // namespace sorvel::database
