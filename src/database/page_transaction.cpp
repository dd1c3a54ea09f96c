/*
 * Runs a caller's read in a read-only snapshot and retains its result. Callers use
 * check_idle_for_read first, since read_in_snapshot issues BEGIN without looking at the session's
 * state. The loaded page then passes the budget check and COMMIT before it enters the store, so a
 * failed read leaves the retained results as they were.
 */
#include "database/page_transaction.hpp"

#include "database/control_steps.hpp"
#include "common/deadline.hpp"
#include "database/backend_state.hpp"
#include "database/read_only_guard.hpp"

namespace sorvel::database {
namespace {


// Limited in time and without a reported outcome, since its callers already have an error to
// return.
asio::awaitable<void> rollback_quietly(postgres::SharedConnection sql) {
    co_await with_deadline(run_control(std::move(sql), "ROLLBACK"), control_statement_limit);
}

}  // namespace

std::expected<void, AppError> check_idle_for_read(const ConsoleSession& console, const DatabaseSession& session,
                                                  std::string_view not_idle) {
    std::expected<void, std::string> idle;
    // Pending grid changes are checked first, so their own message wins over the general one about
    // an open transaction.
    if (auto visited = with_console_results(console, [&](grid::RetainedResults& store) { idle = grid::check_no_pending_grid_changes(store); });
        !visited) {
        return std::unexpected(visited.error());
    }
    if (!idle) return sentence(idle.error());
    auto state = read_backend_state(session);
    if (!state) return std::unexpected(state.error());
    if (*state != BackendState::idle) return sentence(not_idle);
    return {};
}

asio::awaitable<std::expected<grid::QueryResult, AppError>> read_in_snapshot(DatabaseSession session, ConsoleSession console,
                                                                             PageRead read, PageReadOptions options) {
    if (auto opened = co_await run_control(session.sql, page_read_begin); !opened) {
        // The opening text holds two statements. If the SET fails after BEGIN, a transaction is
        // left to end.
        co_await rollback_quietly(session.sql);
        co_return std::unexpected(opened.error());
    }
    // An empty outer value means the deadline passed; the inner one holds the read's own error.
    // The server stops a single statement at 60 seconds, but two of 40 and 30 seconds together
    // reach the 65-second deadline.
    auto loaded = co_await with_deadline(read(session.sql), page_read_limit);
    if (!loaded) {
        co_await cancel_on_control_session(session, true);
        co_return sentence(options.timeout_sentence);
    }
    if (!*loaded) {
        co_await cancel_on_control_session(session, false);
        co_return std::unexpected(loaded->error());
    }
    auto page = std::move(**loaded);

    std::expected<void, std::string> within;
    auto checked = with_console_results(console, [&](grid::RetainedResults& store) { within = grid::check_result_budget(store, page.retained); });
    if (!checked || !within) {
        co_await rollback_quietly(session.sql);
        co_return std::unexpected(checked ? app_error_from_message(within.error()) : checked.error());
    }
    if (auto committed = co_await run_control(session.sql, "COMMIT"); !committed) {
        co_await rollback_quietly(session.sql);
        co_return std::unexpected(committed.error());
    }
    auto kept = with_console_results(console, [&](grid::RetainedResults& store) {
        // The old copies go before the new page is added, so the drop cannot reach the new entry.
        if (options.replaced_page_token) grid::drop_page_entries(store.full, *options.replaced_page_token);
        grid::retain_result(store, std::move(page.retained));
    });
    if (!kept) co_return std::unexpected(kept.error());
    if (session.read_only) mark_results_read_only(page.result);
    co_return std::move(page.result);
}

}  // namespace sorvel::database
