/*
 * Reads again the results a console already holds: another page, a restore from a saved spec, or a
 * refresh. Each of these commands takes the query mark, gathers its input, checks that the session
 * is idle, and hands a callback to read_in_snapshot, which opens the transaction, runs the
 * callback and stores what it returns. The callbacks therefore rely on an open transaction when
 * they change the search path locally. Describing a result sends no SQL and works under the
 * console's lock alone. The guard lives until its coroutine ends, so it covers every await.
 */
#include "database/grid_results.hpp"

#include "postgres/typed_query.hpp"
#include "database/control_steps.hpp"
#include <algorithm>
#include <chrono>

#include "database/display_query.hpp"
#include "database/page_transaction.hpp"
#include "database/query.hpp"
#include "grid/page_request.hpp"
#include "grid/paging_plan.hpp"
#include "grid/restore_spec.hpp"
#include "sql_text/table_binding.hpp"

namespace sorvel::database {
namespace {

using Reply = std::expected<grid::QueryResult, AppError>;
using Loaded = std::expected<grid::LoadedPage, AppError>;

// A copy of a retained result found under the console's lock.
template <class Find>
std::expected<grid::RetainedResult, AppError> find_retained(const ConsoleSession& console, Find find) {
    // Starts as an error, so a result comes back only if the callback assigned one.
    std::expected<grid::RetainedResult, std::string> found = std::unexpected(std::string());
    auto visited = with_console_results(console, [&](grid::RetainedResults& store) { found = find(store); });
    if (!visited) return std::unexpected(visited.error());
    if (!found) return std::unexpected(app_error_from_message(found.error()));
    return std::move(*found);
}

// Restore, step 7: the saved statement planned again under the saved search path, proved to read the same table
// and columns, and its saved page loaded.
asio::awaitable<Loaded> restored_page(postgres::SharedConnection sql, model::GridRestoreSpec spec) {
    // The saved path goes in before planning and describing, since unqualified names in the saved
    // texts resolve through it.
    if (auto set = co_await set_search_path_locally(sql, spec.search_path); !set) co_return std::unexpected(set.error());
    const auto planned = sql_text::scan_sql(spec.bound_sql);
    auto plan = co_await grid::plan_paging(planned, sql);
    if (!plan) co_return std::unexpected(plan.error());
    // The plan has two layers: the outer one holds an error, while an empty inner one means the
    // statement cannot be paged.
    if (!*plan) co_return sentence(unsupported_restore_sentence);
    auto& retained = (*plan)->retained;
    // Binding the original text to the table just planned must give exactly the saved bound text.
    // Any difference means the two saved forms do not belong to the same table reference.
    auto bound = sql_text::bind_pageable_table(sql_text::scan_sql(spec.sql), retained.table_ref);
    if (!bound) co_return std::unexpected(app_error_from_message(bound.error()));
    if (*bound != spec.bound_sql) co_return sentence(restore_binding_sentence);
    // The original text is described here, not the bound one, because the question is what its own
    // names resolve to now.
    auto described = co_await postgres::describe(sql, spec.sql);
    if (!described) co_return std::unexpected(described.error());
    const auto& columns = described->columns;
    const auto& details = retained.column_details;
    // Equal counts come first, as they keep details[i] in range below.
    bool same = columns.size() == details.size();
    for (std::size_t i = 0; same && i < columns.size(); ++i) {
        // PostgreSQL reports table 0 and column 0 for a value that is not a plain table column, so
        // an expression such as count(*) fails here. A second column now described as attribute 3,
        // where the plan has 2, fails too.
        same = columns[i].table != 0 && columns[i].table == retained.table_oid && columns[i].table_column != 0 &&
               columns[i].table_column == details[i].attribute_number;
    }
    if (!same) co_return sentence(restore_resolution_sentence);
    // details refers into retained, so the sort and the filters must both be mapped before
    // retained is moved into the final call.
    auto sort = grid::map_restore_sort(spec.sort, details);
    if (!sort) co_return std::unexpected(app_error_from_message(sort.error()));
    // The plan was made from the bound text; the retained result must carry both saved forms.
    retained.sql = spec.sql;
    retained.bound_sql = spec.bound_sql;
    grid::ResultPage request;
    request.token = grid::new_result_token();
    auto filters = grid::map_restore_filters(spec.filters, details);
    if (!filters) co_return std::unexpected(app_error_from_message(filters.error()));
    request.sort = std::move(*sort);
    request.filters = std::move(*filters);
    request.offset = spec.offset;
    request.limit = spec.limit;
    co_return co_await grid::fetch_page_with_search_path(sql, std::move(retained), std::move(request));
}

}  // namespace

// Fetches another page for the paging session that the token names. The retained result is copied
// out, so the console's lock is not held during the read.
asio::awaitable<Reply> load_grid_page(ConsoleSession console, std::string token, std::uint64_t offset, std::uint32_t limit,
                                      std::vector<grid::GridSort> sort,
                                      std::optional<std::vector<grid::GridFilter>> filters) {
    auto guard = begin_console_operation(console, ConsoleOperation::query);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    auto session = *guard->snapshot();
    auto result = find_retained(console, [&](const grid::RetainedResults& store) { return grid::find_paging_session(store, token); });
    if (!result) co_return std::unexpected(std::move(result.error()));
    if (auto idle = check_idle_for_read(console, session, page_transaction_sentence); !idle) co_return std::unexpected(idle.error());
    // Offset, limit, sort and filters are validated against the retained result before any SQL is
    // sent.
    auto request = grid::validate_page_request(*result, offset, limit, sort, filters);
    if (!request) co_return sentence(request.error());
    PageRead read = [retained = std::move(*result), page = std::move(*request)](postgres::SharedConnection sql) {
        return grid::fetch_page_with_search_path(std::move(sql), retained, page);
    };
    // Passing the token makes read_in_snapshot drop this session's earlier full copies once the
    // new page has been committed.
    PageReadOptions options{page_timeout_sentence, std::move(token)};
    co_return co_await read_in_snapshot(session, console, std::move(read), std::move(options));
}

// Takes no query mark. It keeps the console locked throughout and refuses while the console is
// busy, so the result cannot change while it is being described.
std::expected<model::GridRestoreSpec, AppError> describe_grid_result(const ConsoleSession& console, std::string_view result_id) {
    auto locked = lock_console_session(console);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (auto busy = console_busy_error(**locked); !busy) return std::unexpected(std::move(busy.error()));
    auto result = grid::find_result_by_id((*locked)->results, result_id);
    if (!result) return sentence(result.error());
    auto spec = grid::describe_result(*result);
    if (!spec) return sentence(spec.error());
    return std::move(*spec);
}

// Needs no retained result: the read is rebuilt from the spec, and no earlier entry is named for
// replacement.
asio::awaitable<Reply> restore_grid_result(ConsoleSession console, model::GridRestoreSpec spec) {
    auto guard = begin_console_operation(console, ConsoleOperation::query);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    auto session = *guard->snapshot();
    if (auto idle = check_idle_for_read(console, session, restore_transaction_sentence); !idle) co_return std::unexpected(idle.error());
    // The captured spec is const inside the lambda, so restored_page receives a copy it may use
    // up.
    PageRead read = [spec = std::move(spec)](postgres::SharedConnection sql) { return restored_page(std::move(sql), spec); };
    PageReadOptions options{restore_timeout_sentence, std::nullopt};
    co_return co_await read_in_snapshot(session, console, std::move(read), std::move(options));
}

asio::awaitable<Reply> refresh_grid_result(ConsoleSession console, std::string result_id) {
    auto guard = begin_console_operation(console, ConsoleOperation::query);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    auto session = *guard->snapshot();
    // Looked up by result id, where paging looks up by token.
    auto result = find_retained(console, [&](const grid::RetainedResults& store) { return grid::find_result_by_id(store, result_id); });
    if (!result) co_return std::unexpected(std::move(result.error()));
    if (auto idle = check_idle_for_read(console, session, refresh_transaction_sentence); !idle) co_return std::unexpected(idle.error());
    PageRead read = [retained = std::move(*result)](postgres::SharedConnection sql) { return reread_result(std::move(sql), retained); };
    PageReadOptions options{refresh_timeout_sentence, std::nullopt};
    co_return co_await read_in_snapshot(session, console, std::move(read), std::move(options));
}

asio::awaitable<Loaded> refresh_editable_result(postgres::SharedConnection sql, grid::RetainedResult result) {
    const auto started = std::chrono::steady_clock::now();
    // ACCESS SHARE is the lock a plain SELECT takes. The check comes first because the key flags
    // and type ids used below come from the recorded column details.
    if (auto checked = co_await grid::recheck_result_table(sql, result, "ACCESS SHARE"); !checked) {
        co_return std::unexpected(checked.error());
    }
    std::string text = result.bound_sql.value_or(result.sql);
    auto run = co_await build_display_rows(sql, std::move(text));
    if (!run) co_return std::unexpected(run.error());
    auto& statements = run->result.statements;
    if (statements.empty()) co_return sentence(refreshed_missing_sentence);
    auto& statement = statements.front();
    // A result that can no longer be edited is refused, with its own reason as the message.
    if (statement.read_only_reason) co_return sentence(*statement.read_only_reason);
    std::vector<grid::KeyColumn> keys;
    for (const auto& detail : result.column_details) keys.push_back({detail.primary_key});
    // Each column contributes its primary key flag, in column order, so the check knows which
    // cells identify a row. Exactly 33,554,432 bytes of cells still pass; one more is refused.
    if (!grid::rows_have_unique_keys(keys, statement.rows) || grid::cell_data_size(statement.rows) > refreshed_cells_limit_bytes) {
        co_return sentence(refreshed_unsafe_sentence);
    }
    // The fresh token must be set before result.edit is copied into the statement, so that the
    // reply and the retained copy share it. The rows are copied because both keep them.
    result.edit.token = grid::new_result_token();
    result.rows = statement.rows;
    // The shorter list sets the bound, so three columns with two details change only the first
    // two.
    for (std::size_t i = 0; i < std::min(statement.columns.size(), result.column_details.size()); ++i) {
        statement.columns[i].data_type_id = result.column_details[i].type_oid;
    }
    statement.edit = result.edit;
    grid::LoadedPage loaded;
    loaded.result.statements.push_back(std::move(statement));
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    loaded.result.duration_ms = elapsed.count();
    loaded.retained = std::move(result);
    co_return loaded;
}

asio::awaitable<Loaded> reread_result(postgres::SharedConnection sql, grid::RetainedResult result) {
    if (result.page) {
        // Copied out first, because result is moved in the same call that uses the request.
        auto request = *result.page;
        co_return co_await grid::fetch_page_with_search_path(sql, std::move(result), std::move(request));
    }
    postgres::Statement current{std::string(postgres::current_search_path_query), {}, {}};
    auto saved = co_await postgres::query(sql, std::move(current));
    if (!saved) co_return std::unexpected(saved.error());
    const postgres::Value previous = saved->rows.empty() ? postgres::Value("") : saved->rows[0].at(0);
    if (auto set = co_await set_search_path_locally(sql, result.search_path); !set) co_return std::unexpected(set.error());
    auto refreshed = co_await refresh_editable_result(sql, std::move(result));
    // The earlier path is put back before either outcome is examined. After a failed statement the
    // transaction is aborted and this step fails as well, so the refresh error is reported first.
    auto restored = co_await set_search_path_locally(sql, previous);
    if (!refreshed) co_return refreshed;
    if (!restored) co_return std::unexpected(restored.error());
    co_return refreshed;
}

}  // namespace sorvel::database
