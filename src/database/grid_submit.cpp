/*
 * Writes a batch of row edits as a whole or not at all. After checks that send no SQL, it begins a
 * transaction if the session is idle, sets a savepoint, applies the changes and reads the rows
 * again on the same connection. The new result must then fit the store's budget before the
 * savepoint is released and the old entry replaced. Success leaves the transaction open and marks
 * the console as holding pending changes, while a failed batch is taken back to the savepoint.
 */
#include "database/grid_submit.hpp"

#include "postgres/typed_query.hpp"
#include "database/control_steps.hpp"
#include "database/backend_state.hpp"
#include "database/grid_results.hpp"
#include "database/read_only_guard.hpp"
#include "grid/edit_statements.hpp"
#include "grid/page_loader.hpp"

namespace sorvel::database {
namespace {

using Reply = std::expected<grid::QueryResult, AppError>;

constexpr std::string_view savepoint = "SAVEPOINT sorvel_grid_submit";
constexpr std::string_view release = "RELEASE SAVEPOINT sorvel_grid_submit";
constexpr std::string_view back_to_savepoint = "ROLLBACK TO SAVEPOINT sorvel_grid_submit";
// ROLLBACK TO keeps the savepoint defined, so the release after it is what removes it from a
// transaction that goes on.
constexpr std::string_view undo_savepoint = "ROLLBACK TO SAVEPOINT sorvel_grid_submit; RELEASE SAVEPOINT sorvel_grid_submit";

// Step 9: the statements and the re-read with the result's search path in force, the session's own put back after.
asio::awaitable<std::expected<grid::LoadedPage, AppError>> apply_changes(postgres::SharedConnection sql, grid::RetainedResult result,
                                                                         std::vector<model::GridChange> changes) {
    postgres::Statement current{std::string(postgres::current_search_path_query), {}, {}};
    auto saved = co_await postgres::query(sql, std::move(current));
    if (!saved) co_return std::unexpected(saved.error());
    const postgres::Value previous = saved->rows.empty() ? postgres::Value("") : saved->rows[0].at(0);
    // An early return here leaves the path to the caller, whose rollback to the savepoint also
    // reverts settings made since.
    if (auto set = co_await set_search_path_locally(sql, result.search_path); !set) co_return std::unexpected(set.error());

    // A coroutine of its own, so that each early return inside it still passes through the single
    // place below where the path is restored.
    auto work = [](postgres::SharedConnection connection, grid::RetainedResult retained,
                   std::vector<model::GridChange> batch) -> asio::awaitable<std::expected<grid::LoadedPage, AppError>> {
        // ROW EXCLUSIVE is the lock that UPDATE, INSERT and DELETE take. It keeps ALTER TABLE from
        // changing the checked table before the statements run.
        if (auto checked = co_await grid::recheck_result_table(connection, retained, "ROW EXCLUSIVE"); !checked) {
            co_return std::unexpected(checked.error());
        }
        for (const auto& change : batch) {
            auto statement = grid::build_change_statement(retained, change);
            auto applied = co_await postgres::query(connection, std::move(statement));
            if (!applied) co_return std::unexpected(applied.error());
            // A missing count is taken as 0. If the second of three changes touches 0 or 2 rows,
            // the third never runs and the caller undoes the first.
            if (applied->affected_rows.value_or(0) != 1) co_return sentence(row_changed_sentence);
        }
        if (retained.page) {
            auto request = *retained.page;
            co_return co_await grid::fetch_page_with_search_path(connection, std::move(retained), std::move(request));
        }
        co_return co_await refresh_editable_result(connection, std::move(retained));
    };
    auto outcome = co_await work(sql, std::move(result), std::move(changes));
    auto restored = co_await set_search_path_locally(sql, previous);
    // A failed statement aborts the transaction, which makes restoring the path fail as well. The
    // restore error is therefore reported only when the work succeeded, or it would hide the
    // cause.
    if (outcome && !restored) co_return std::unexpected(restored.error());
    co_return outcome;
}

// Undoes the batch: back to the savepoint, and the transaction the submission began rolled back.
asio::awaitable<std::expected<void, std::string_view>> undo_batch(postgres::SharedConnection sql, bool automatic) {
    // This outcome is kept for later, so that a transaction begun here is rolled back even if the
    // savepoint step fails.
    auto back = co_await run_control(sql, undo_savepoint);
    if (automatic) {
        if (auto rolled = co_await run_control(sql, "ROLLBACK"); !rolled) co_return std::unexpected(automatic_rollback_failed_sentence);
    }
    if (!back) co_return std::unexpected(savepoint_restore_failed_sentence);
    co_return std::expected<void, std::string_view>{};
}

}  // namespace

asio::awaitable<Reply> submit_grid_changes(ConsoleSession console, std::string token, std::vector<model::GridChange> changes) {
    auto guard = begin_console_operation(console, ConsoleOperation::query);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    auto session = *guard->snapshot();
    if (session.read_only) co_return std::unexpected(read_only_refusal());
    (void)postgres::take_notices(*session.sql);

    std::expected<grid::RetainedResult, std::string> found = std::unexpected(std::string());
    auto visited = with_console_results(console, [&](grid::RetainedResults& store) { found = grid::find_editable_result(store, token); });
    if (!visited) co_return std::unexpected(visited.error());
    if (!found) co_return sentence(found.error());
    // Validated before BEGIN, so a refusal leaves no transaction open.
    if (auto valid = grid::validate_grid_changes(*found, changes); !valid) co_return sentence(valid.error());

    auto state = read_backend_state(session);
    if (!state) co_return std::unexpected(state.error());
    // PostgreSQL rejects ordinary statements in a failed transaction, so the savepoint could not
    // be set.
    if (*state == BackendState::failed) co_return sentence(failed_transaction_sentence);
    // Records who owns the transaction. On an idle session the submission begins it and must roll
    // it back on failure; an existing one only returns to the savepoint and keeps its earlier
    // work.
    const bool automatic = *state == BackendState::idle;
    if (automatic) {
        if (auto began = co_await run_control(session.sql, "BEGIN"); !began) co_return std::unexpected(began.error());
    }
    if (auto saved = co_await run_control(session.sql, savepoint); !saved) {
        if (automatic) co_await run_control(session.sql, "ROLLBACK");
        co_return std::unexpected(saved.error());
    }

    auto work = co_await apply_changes(session.sql, std::move(*found), std::move(changes));
    if (!work) {
        auto undone = co_await undo_batch(session.sql, automatic);
        // A failed undo takes precedence over the original error, because the user must then roll
        // back by hand.
        if (!undone) co_return sentence(undone.error());
        co_return std::unexpected(work.error());
    }

    std::expected<void, std::string> within;
    // The size is known only after the rows are read again, and the batch can be undone only until
    // the savepoint is released, so the budget is checked between the two.
    auto checked = with_console_results(console, [&](grid::RetainedResults& store) { within = grid::check_result_budget(store, work->retained); });
    if (!checked || !within) {
        co_await undo_batch(session.sql, automatic);
        co_return std::unexpected(checked ? app_error_from_message(within.error()) : checked.error());
    }
    if (auto released = co_await run_control(session.sql, release); !released) {
        co_await run_control(session.sql, back_to_savepoint);
        if (automatic) co_await run_control(session.sql, "ROLLBACK");
        co_return std::unexpected(released.error());
    }
    // One visit removes the old entry, adds the new one and sets the mark, so the store is never
    // seen halfway. Reads through check_idle_for_read are refused while the changes are pending.
    auto kept = with_console_results(console, [&](grid::RetainedResults& store) {
        grid::remove_results_by_token(store, token);
        grid::retain_result(store, std::move(work->retained));
        store.grid_pending = true;
    });
    if (!kept) co_return std::unexpected(kept.error());
    auto result = std::move(work->result);
    result.notices = postgres::take_notices(*session.sql);
    if (session.read_only) mark_results_read_only(result);
    co_return result;
}

}  // namespace sorvel::database
