/*
 * Runs a console's SQL text and prepares the outcome for the grid. On an idle session a select is
 * first tried as a paged read in a snapshot transaction; if it cannot be paged, the text runs in
 * full. A transaction opened for that run stays open while a single result is probed for editing,
 * and is committed afterwards. The server's command tags decide which retained results are
 * dropped, and this happens before the probe can add a new one.
 */
#include "database/query.hpp"

#include "postgres/typed_query.hpp"
#include "postgres/batch.hpp"
#include "database/control_steps.hpp"
#include <chrono>

#include "common/deadline.hpp"
#include "common/text_rules.hpp"
#include "database/backend_state.hpp"
#include "database/display_query.hpp"
#include "sql_text/quote_identifier.hpp"
#include "database/read_only_guard.hpp"
#include "database/session_setup.hpp"
#include "sql_text/transaction_text.hpp"
#include "grid/display_rows.hpp"
#include "grid/inspection.hpp"
#include "grid/page_loader.hpp"
#include "grid/paging_plan.hpp"
#include "sql_text/select_statement.hpp"
#include "sql_text/export_recipe.hpp"

namespace sorvel::database {
namespace {

using grid::QueryResult;
using Reply = std::expected<QueryResult, AppError>;

// The paging form: the first page inside a read-only snapshot transaction.
// Nothing when the statement turned out not pageable (its transaction is gone).
asio::awaitable<std::expected<std::optional<QueryResult>, AppError>> run_paging_form(const DatabaseSession& session,
                                                                                   const ConsoleSession& console,
                                                                                   const sql_text::ScannedText& scanned) {
    using Outcome = std::expected<std::optional<QueryResult>, AppError>;
    using Load = std::expected<std::optional<grid::LoadedPage>, AppError>;
    // The transaction's opening, the session's search path (put back after the page) and the statement's
    // description go in one round trip; a failure of the opening is handled as before, by a rollback.
    struct Opening {
        // Set only when BEGIN or the timeout setting failed. The load then returns an empty page,
        // which would otherwise look the same as a statement that cannot be paged.
        std::optional<AppError> begin_error;
    };
    auto opening = std::make_shared<Opening>();

    // The deadline waits for the load to end, so `t` outlives it.
    auto load = [](DatabaseSession s, const sql_text::ScannedText& t, std::shared_ptr<Opening> o) -> asio::awaitable<Load> {
        // The order is fixed, as the code below reads the answers by index: 0 and 1 open the
        // transaction, 2 reads the search path, 3 describes the text without running it.
        std::vector<postgres::BatchStep> steps(4);
        steps[0].statement.sql = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
        steps[1].statement.sql = "SET LOCAL statement_timeout = '60s'";
        steps[2].statement.sql = postgres::current_search_path_query;
        steps[3].statement.sql = t.text;
        steps[3].describe_only = true;
        auto opened = co_await postgres::run_batch(s.sql, std::move(steps));
        for (std::size_t i = 0; i < 2; ++i) {
            if (opened[i].error) {
                o->begin_error = std::move(opened[i].error);
                co_return std::optional<grid::LoadedPage>{};
            }
        }
        // Errors are examined in step order, so the earliest cause is the one reported.
        if (opened[2].error) co_return std::unexpected(std::move(*opened[2].error));
        const auto& path_rows = opened[2].result.rows;
        // Read before the page can change the path, and handed to the page fetch below.
        postgres::Value previous = path_rows.empty() ? postgres::Value("") : path_rows[0].at(0);
        if (opened[3].error) co_return std::unexpected(std::move(*opened[3].error));

        // The description from the batch is passed on for planning.
        auto plan = co_await grid::plan_paging(t, s.sql, std::move(opened[3].description));
        if (!plan) co_return std::unexpected(plan.error());
        if (!*plan) co_return std::optional<grid::LoadedPage>{};
        grid::ResultPage request;
        request.token = grid::new_result_token();
        request.limit = first_page_rows;
        // The plan's order is carried into the page request: an entry for column 2 with descending
        // set becomes column 2 with desc.
        for (const auto& entry : (*plan)->sort) {
            request.sort.push_back({entry.column, entry.descending ? grid::SortDirection::desc : grid::SortDirection::asc});
        }
        auto page = co_await grid::fetch_inspected_first_page(s.sql, std::move((*plan)->retained), std::move(request),
                                                             std::move(previous));
        if (!page) co_return std::unexpected(page.error());
        co_return std::optional<grid::LoadedPage>(std::move(*page));
    };
    // The answer has three layers: no value when the deadline passed, then an error from the load,
    // then an empty page when the statement cannot be paged. They are taken apart in that order
    // below.
    auto loaded = co_await with_deadline(load(session, scanned, opening), first_page_limit);
    if (!loaded) {
        co_await cancel_on_control_session(session, true);
        co_return sentence(page_timeout_sentence);
    }
    // Must be tested before the empty page is, or a failed opening would pass as a statement that
    // cannot be paged and the text would be run again.
    if (opening->begin_error) {
        co_await with_deadline(run_control(session.sql, "ROLLBACK"), control_statement_limit);
        co_return std::unexpected(std::move(*opening->begin_error));
    }
    if (!*loaded) {
        co_await cancel_on_control_session(session, false);
        co_return std::unexpected(loaded->error());
    }
    if (!**loaded) {
        // The caller goes on to run the text in full and reads the session state anew, so this
        // transaction has to be gone first. If the rollback fails, the run stops here.
        if (auto rolled = co_await run_control(session.sql, "ROLLBACK"); !rolled) co_return std::unexpected(rolled.error());
        co_return Outcome{std::nullopt};
    }

    auto page = std::move(***loaded);
    std::expected<void, std::string> within;
    // Checked while the transaction is still open. A page that does not fit is never retained, and
    // the caller gets the budget message.
    auto checked = with_console_results(console, [&](grid::RetainedResults& store) { within = grid::check_result_budget(store, page.retained); });
    if (!checked || !within) {
        co_await cancel_on_control_session(session, false);
        co_return std::unexpected(checked ? app_error_from_message(within.error()) : checked.error());
    }
    if (auto committed = co_await run_control(session.sql, "COMMIT"); !committed) {
        co_await cancel_on_control_session(session, false);
        co_return std::unexpected(committed.error());
    }
    (void)with_console_results(console, [&](grid::RetainedResults& store) { grid::retain_result(store, std::move(page.retained)); });
    if (session.read_only) co_await keep_read_only_settings(session);
    // Taken after COMMIT, so notices raised by any step of this form are included.
    page.result.notices = postgres::take_notices(*session.sql);
    if (session.read_only) mark_results_read_only(page.result);
    co_return Outcome{std::move(page.result)};
}

// Probes one result for editing; inside an open transaction only within a savepoint.
asio::awaitable<void> inspect_single_result(const DatabaseSession& session, const ConsoleSession& console,
                                            const sql_text::ScannedText& scanned, grid::StatementResult& result) {
    auto state = read_backend_state(session);
    if (!state || *state == BackendState::failed) co_return;
    // A failed catalog query would abort the user's open transaction, so the probe gets a
    // savepoint to return to. An idle session has nothing to protect and goes without.
    const bool savepoint = *state == BackendState::transaction;
    if (savepoint && !co_await run_control(session.sql, "SAVEPOINT sorvel_inspect")) {
        result.read_only_reason = std::string(metadata_unavailable_reason);
        co_return;
    }
    auto inspected = co_await grid::inspect_editability(scanned, session.sql, result);
    if (savepoint) {
        const std::string_view closing =
            inspected ? "RELEASE SAVEPOINT sorvel_inspect" : "ROLLBACK TO SAVEPOINT sorvel_inspect";
        // Failure to close the savepoint matters only when the probe found an editable result,
        // which is then withdrawn. A failed probe is handled just below.
        if (!co_await run_control(session.sql, closing) && inspected && *inspected) {
            result.edit.reset();
            result.read_only_reason = std::string(metadata_unavailable_reason);
            co_return;
        }
    }
    if (!inspected) {
        // The probe works on the result by reference, so edit data it may have set before failing
        // is removed.
        result.edit.reset();
        result.read_only_reason = std::string(metadata_unavailable_reason);
        co_return;
    }
    // The probe finished without an editable result, so there is nothing to retain.
    if (!*inspected) co_return;
    std::expected<void, std::string> within;
    auto retained = with_console_results(console, [&](grid::RetainedResults& store) {
        // The check and the insertion share one visit, so no other result can take the space in
        // between.
        within = grid::check_result_budget(store, **inspected);
        if (within) grid::retain_result(store, std::move(**inspected));
    });
    if (!retained || !within) {
        // Edit data must not outlive a missing retained entry, because a submission looks up its
        // result in the store.
        result.edit.reset();
        result.read_only_reason = !within ? within.error() : retained.error().message;
    }
}

// Runs the text; a text that may get an export recipe has the search path it ran under read in the same round trip.
asio::awaitable<std::expected<DisplayRun, AppError>> run_display(const DatabaseSession& session,
                                                                 const sql_text::ScannedText& scanned,
                                                                 const std::optional<std::string>& replay) {
    if (replay) return build_display_rows_and_search_path(session.sql, scanned.text);
    return build_display_rows(session.sql, scanned.text);
}

// An export recipe for a single result whose text is one read-only query, under the search path read with it.
void record_export_recipe(const ConsoleSession& console, std::optional<std::string> replay,
                          const std::optional<std::string>& search_path, grid::StatementResult& result) {
    // Without a recipe text or a recorded path no token is set, and run_query_core then gives the
    // reason why export is unavailable.
    if (!replay || !search_path) return;
    sql_text::ExportRecipe recipe;
    recipe.search_path = *search_path;
    for (const auto& column : result.columns) recipe.column_names.push_back(column.name);
    recipe.first_run_sql = std::move(*replay);
    // Starts as an error, so an export token is set only if the store was reached and accepted the
    // recipe.
    std::expected<std::string, std::string> token = std::unexpected(std::string());
    (void)with_console_results(console, [&](grid::RetainedResults& store) { token = grid::store_export_recipe(store, std::move(recipe)); });
    if (token) result.export_token = std::move(*token);
}

}  // namespace

std::expected<void, AppError> check_sql_text(std::string_view text) {
    if (text::is_blank(text)) return sentence(blank_sql_sentence);
    // The size is counted in bytes, and a text of exactly the maximum passes.
    if (text.size() > max_sql_bytes) return sentence(sql_too_large_sentence);
    return {};
}

std::expected<std::string, AppError> open_table_sql(std::string_view schema, std::string_view table) {
    // The length is in bytes, so an accented letter in UTF-8 counts as two. PostgreSQL names
    // cannot contain a zero byte.
    auto valid = [](std::string_view name) {
        return !name.empty() && name.size() <= max_table_name_bytes && name.find('\0') == std::string_view::npos;
    };
    if (!valid(schema) || !valid(table)) return sentence(invalid_table_sentence);
    // Quoting keeps a name with capitals or a dot as one identifier, and the explicit schema makes
    // the table independent of the search path.
    return "SELECT * FROM " + sql_text::quote_identifier(schema) + "." + sql_text::quote_identifier(table);
}

// Takes the scanned text by value, because a read-only session may replace it with another
// statement before it runs.
asio::awaitable<Reply> run_query_core(DatabaseSession session, ConsoleSession console, sql_text::ScannedText scanned) {
    if (!session.sql) co_return sentence(no_session_sentence);

    // Meaningful only for a read-only session; otherwise the default stays and is not consulted.
    ReadOnlyClass kind = ReadOnlyClass::plain_reads;
    if (session.read_only) {
        kind = classify_statements(scanned);
        if (kind == ReadOnlyClass::refused) co_return std::unexpected(read_only_refusal());
        // The user's own form of starting a transaction is replaced, so the transaction is read
        // only from its first statement.
        if (kind == ReadOnlyClass::transaction_start) scanned = sql_text::scan_sql("BEGIN READ ONLY");
    }
    (void)postgres::take_notices(*session.sql);

    // Analysed after the possible replacement above, so that it judges the text that will really
    // run.
    const bool plain_select = sql_text::analyze_select_statement(scanned);
    if (plain_select) {
        auto state = read_backend_state(session);
        if (!state) co_return std::unexpected(state.error());
        // The paging form issues its own BEGIN, so it is tried only outside a transaction. Inside
        // one, the select takes the general path below.
        if (*state == BackendState::idle) {
            auto paged = co_await run_paging_form(session, console, scanned);
            if (!paged) co_return std::unexpected(paged.error());
            if (*paged) co_return std::move(**paged);
        }
    }

    bool opened = false;
    if (plain_select || (session.read_only && kind == ReadOnlyClass::plain_reads)) {
        // Read again, since the paging attempt may have opened and rolled back a transaction in
        // between.
        auto state = read_backend_state(session);
        if (!state) co_return std::unexpected(state.error());
        if (*state == BackendState::idle) {
            // Other texts run without this wrapper, so a user's own BEGIN keeps its meaning and a
            // statement such as VACUUM, which PostgreSQL refuses inside a transaction block, can
            // still run.
            const std::string_view begin = session.read_only ? "BEGIN READ ONLY" : "BEGIN";
            if (auto began = co_await run_control(session.sql, begin); !began) {
                co_return std::unexpected(began.error());
            }
            opened = true;
        }
    }

    // The server's own state before the run: only a transaction that had failed already can answer a COMMIT
    // with ROLLBACK, since any failure inside the run ends it.
    const auto before = read_backend_state(session);
    const bool failed_before = before && *before == BackendState::failed;
    // Built before the run because its presence decides whether the search path is read along with
    // the rows.
    auto replay = sql_text::build_export_recipe(scanned);
    std::optional<std::expected<DisplayRun, AppError>> ran;
    if (session.read_only && scanned.statements) {
        // Each statement the guard read goes alone, so that no statement it missed can ride along; inside a
        // transaction the run did not open, the transaction is made read only first.
        std::vector<std::string> preamble;
        if (!opened && kind == ReadOnlyClass::plain_reads) preamble.emplace_back("SET TRANSACTION READ ONLY");
        ran = co_await build_display_rows_each(session.sql, scanned.text, *scanned.statements, std::move(preamble),
                                               replay.has_value());
    } else if (session.read_only) {
        // Without a list of statements the text cannot be sent one by one, so a read-only session
        // refuses it.
        ran = std::unexpected(read_only_refusal());
    } else {
        ran = co_await run_display(session, scanned, replay);
    }
    auto& run = *ran;
    if (!run) {
        // Only a transaction opened here is rolled back; one the user started is left for the user
        // to end.
        if (opened) co_await run_control(session.sql, "ROLLBACK");
        // The text may have ended the user's transaction before it failed, so pending edits are
        // looked at again even on this path.
        co_await clear_pending_edits_if_idle(session, console);
        co_return std::unexpected(run.error());
    }
    QueryResult result = std::move(run->result);

    // The server's answers tell whether the transaction ended; a ROLLBACK TO does not end it, and neither
    // does the END of a BEGIN ATOMIC body. Submitted grid changes count as gone only when that is certain.
    const auto ended = sql_text::transaction_end_in(scanned, run->command_tags);
    // Either kind of end discards the full copies. An uncertain one, such as an END that may
    // belong to a function body, clears only those and leaves the rest of the store alone. This
    // must come before the probe below, which can retain a new result.
    if (ended != sql_text::TransactionEnd::none) {
        (void)with_console_results(console, [ended](grid::RetainedResults& store) {
            if (ended == sql_text::TransactionEnd::certain) {
                grid::drop_full_copies(store);
            } else {
                store.full.clear();
            }
        });
    }
    // A COMMIT that the server answered with ROLLBACK committed nothing; said only when it was the whole run,
    // since statements after it ran on their own.
    if (run->command_tags.size() == 1 &&
        sql_text::commit_answered_by_rollback(scanned, failed_before, run->command_tags)) {
        co_return sentence(commit_rolled_back_sentence);
    }

    // A statement that returns no rowset, such as an UPDATE without RETURNING, has no columns and
    // gets no grid reasons.
    auto with_columns = [](const grid::StatementResult& s) { return !s.columns.empty(); };
    if (result.statements.size() == 1 && with_columns(result.statements[0])) {
        // Runs before the COMMIT below, so the probe works in the same transaction as the rows it
        // judges.
        co_await inspect_single_result(session, console, scanned, result.statements[0]);
    } else if (result.statements.size() > 1) {
        for (auto& s : result.statements) {
            // A reason already set for a statement is kept, as it is more specific than this
            // general one.
            if (with_columns(s) && !s.read_only_reason) s.read_only_reason = std::string(several_results_reason);
        }
    }

    if (opened) {
        if (auto committed = co_await run_control(session.sql, "COMMIT"); !committed) {
            // After a failed COMMIT the console's results are cleared, including one the probe may
            // just have retained, and the rows are not returned.
            co_await run_control(session.sql, "ROLLBACK");
            (void)with_console_results(console, [](grid::RetainedResults& store) { grid::clear_console_results(store); });
            co_return std::unexpected(committed.error());
        }
    }
    // Comes after the COMMIT, so the session state it depends on is the final one for this run.
    co_await clear_pending_edits_if_idle(session, console);

    for (auto& s : result.statements) {
        if (with_columns(s) && !s.page) s.paging_unavailable_reason = std::string(paging_unavailable_reason);
    }
    if (result.statements.size() == 1 && with_columns(result.statements[0])) {
        // Only a lone result gets a recipe, since the recipe holds the whole text and one list of
        // column names. This is the last use of replay, so it can be moved.
        record_export_recipe(console, std::move(replay), run->search_path, result.statements[0]);
    }
    for (auto& s : result.statements) {
        // Follows the recipe step, so the reason is given exactly where no token was set.
        if (with_columns(s) && !s.export_token) s.export_unavailable_reason = std::string(export_unavailable_reason);
    }
    // Done before the notices are taken, so any that this step raises reach the same reply.
    if (session.read_only) co_await keep_read_only_settings(session);
    result.notices = postgres::take_notices(*session.sql);
    if (session.read_only) mark_results_read_only(result);
    co_return result;
}

}  // namespace sorvel::database
