/*
 * Answers the commands a window sends about its consoles. Each command resolves the window label
 * and optional session id to a console session, hands the work to the database layer, and turns
 * the result or error into a reply. Running SQL text and opening a table share one path: settle
 * the retained results, claim the console, run the statements, read the transaction state, let the
 * console go. The grid commands address results kept on the console by token or result id, so they
 * depend on what the retain/release exchange has left there.
 */
#include "ipc/queries.hpp"

#include "ipc/app_error_reply.hpp"
#include "database/backend_state.hpp"
#include "database/console_cancel.hpp"
#include "workspace/console_registry.hpp"
#include "database/query.hpp"
#include "database/transaction_control.hpp"
#include "database/transaction_status.hpp"
#include "database/grid_results.hpp"
#include "database/grid_submit.hpp"
#include "database/search_path.hpp"
#include "workspace/restore_check.hpp"
#include "model/record_form.hpp"

namespace sorvel::ipc {
namespace {

// The reply of a run: its result and the console's transaction after it, read while the run still holds the
// console, so that the interface learns both from one exchange.
struct RunReply : grid::QueryResult {
    std::optional<database::TransactionStatus> transaction;  // none: the state could not be read; ask for it
};

}  // namespace
}  // namespace sorvel::ipc

namespace sorvel::model {

// The specialization has to stand in sorvel::model and before the first write_json_value on a
// RunReply, which is why the ipc namespace is closed and reopened around it. A field added to
// RunReply reaches the interface only when it is listed here too.
template <>
struct Record<ipc::RunReply> {
    static constexpr std::string_view expecting = "struct RunReply";
    static constexpr bool strict = false;
    // The first three fields are inherited, so a pointer such as &RunReply::statements has a type
    // that names the base class; the spelled-out template arguments convert it to RunReply. The
    // transaction field is declared in RunReply itself, so its types can be deduced.
    static constexpr auto members = std::tuple{
        Member<ipc::RunReply, std::vector<grid::StatementResult>>{"statements", &ipc::RunReply::statements, Presence::required},
        Member<ipc::RunReply, double>{"durationMs", &ipc::RunReply::duration_ms, Presence::required},
        Member<ipc::RunReply, std::vector<std::string>>{"notices", &ipc::RunReply::notices, Presence::required},
        Member{"transaction", &ipc::RunReply::transaction, Presence::optional, Written::omit_when_none},
    };
};
template <>
struct Form<ipc::RunReply> : RecordForm<ipc::RunReply> {};

}  // namespace sorvel::model

namespace sorvel::ipc {
namespace {

// The lookup goes through the calling window's label, and a missing session id is passed on for
// the registry to settle. The error is a plain sentence: the run commands wrap it into an AppError
// because they may have to change its code, the others hand it straight to failure.
std::expected<database::ConsoleSession, std::string> console_of(CommandContext& context,
                                                                workspace::ProjectWindows& windows,
                                                                const std::optional<std::string>& session_id) {
    return workspace::find_console_session(windows, context.window_label, session_id);
}

// The two lists a window may send along. An unset list means the window sent none, which differs
// from an empty one.
struct ResultExchange {
    ResultIds retain;
    ResultIds release;

    // Presence counts, not size: two unset lists give false, but an empty retain list with no
    // release gives true and takes the console through the lock and the busy check.
    bool carried() const { return retain || release; }
};

// The window's retain/release exchange on the console's kept results; refused while an operation holds it.
std::expected<void, AppError> exchange_results(const database::ConsoleSession& console, const ResultExchange& exchange) {
    // With nothing to exchange the console is not even locked, so a busy console is not refused
    // here; that is left to the claim the run makes afterwards.
    if (!exchange.carried()) return {};
    static const std::vector<std::string> none;
    // The lock lives until the function returns, so the busy check and the change to the results
    // see the same state. Nothing is awaited while it is held.
    auto locked = database::lock_console_session(console);
    if (!locked) return std::unexpected(std::move(locked.error()));
    // Despite its name the call yields a value when the console is free and an error when it is
    // busy, hence the negation.
    if (auto busy = database::console_busy_error(**locked); !busy) return std::unexpected(std::move(busy.error()));
    // A list the window did not send is passed as empty: retain {a} with release unset arrives as
    // {a} and {}.
    if (auto managed = grid::manage_results((*locked)->results, exchange.retain.value_or(none), exchange.release.value_or(none)); !managed) {
        return std::unexpected(app_error_from_message(managed.error()));
    }
    return {};
}

// A run that carried an exchange and stopped before it: nothing ran and the kept results are as they were.
CommandOutcome exchange_refused(const ResultExchange& exchange, AppError error) {
    // Only the code is overwritten; the rest of the error still tells what went wrong. Without an
    // exchange the original code stays, since the interface has no retained results to reconcile.
    if (exchange.carried()) error.code = std::string(results_unchanged_code);
    return failure(std::move(error));
}

// Runs SQL text on a console and replies with the results and the transaction state. The text is
// checked before the console is claimed, so refused text never occupies it. The parameters are
// taken by value because the coroutine frame must own them across its suspensions.
asio::awaitable<CommandOutcome> run_on_console(database::ConsoleSession console, std::string sql) {
    if (auto checked = database::check_sql_text(sql); !checked) co_return failure(std::move(checked.error()));
    auto guard = database::begin_console_operation(console, database::ConsoleOperation::query);
    if (!guard) co_return failure(std::move(guard.error()));
    // A claimed console may still have no session, in which case the snapshot is empty and must
    // not be dereferenced.
    if (!guard->snapshot()) co_return failure(std::string(database::no_session_sentence));
    // A copy of the snapshot, so the run and the status read below use the same session. Its
    // server setting also decides where literals end: with standard strings on, 'a\' is a complete
    // literal; with them off, the backslash escapes the quote and the literal runs on past it.
    auto session = *guard->snapshot();
    // The request's one scan, reading literals as the session's server will.
    auto scanned = sql_text::scan_sql(std::move(sql), postgres::standard_strings(*session.sql));
    auto result = co_await database::run_query_core(session, console, std::move(scanned));
    if (!result) co_return failure(std::move(result.error()));
    RunReply reply{std::move(*result), std::nullopt};
    // A failed status read does not fail the run: the statements have already been executed, so
    // their results are sent and the transaction is left unset. The session is moved because this
    // is its last use.
    if (auto status = co_await database::read_held_transaction_status(console, std::move(session))) {
        reply.transaction = std::move(*status);
    }
    // Released only after the status read, so no other operation can change the transaction
    // between the run and the reading, and before the reply is written, so turning many rows into
    // JSON does not keep the console occupied.
    guard->release();
    co_return model::write_json_value(reply);
}

}  // namespace

// The exchange comes first, and only failures up to and including it go through exchange_refused.
// Once it has succeeded the retained results may have changed, so a later failure, even text
// refused before anything is sent, keeps its own code.
asio::awaitable<CommandOutcome> execute_query(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                              std::string sql, ResultIds retain, ResultIds release) {
    const ResultExchange exchange{std::move(retain), std::move(release)};
    auto console = console_of(context, windows, session_id);
    if (!console) co_return exchange_refused(exchange, app_error_from_message(console.error()));
    if (auto exchanged = exchange_results(*console, exchange); !exchanged) co_return exchange_refused(exchange, std::move(exchanged.error()));
    co_return co_await run_on_console(std::move(*console), std::move(sql));
}

asio::awaitable<CommandOutcome> open_table(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                           std::string schema, std::string table, ResultIds retain, ResultIds release) {
    const ResultExchange exchange{std::move(retain), std::move(release)};
    auto console = console_of(context, windows, session_id);
    if (!console) co_return exchange_refused(exchange, app_error_from_message(console.error()));
    if (auto exchanged = exchange_results(*console, exchange); !exchanged) co_return exchange_refused(exchange, std::move(exchanged.error()));
    // The statement is built after the exchange, so names it refuses are reported by a plain
    // failure and not as results unchanged.
    auto sql = database::open_table_sql(schema, table);
    if (!sql) co_return failure(std::move(sql.error()));
    co_return co_await run_on_console(std::move(*console), std::move(*sql));
}

asio::awaitable<CommandOutcome> transaction_status(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto status = co_await database::read_transaction_status(*console);
    if (!status) co_return failure(std::move(status.error()));
    // The status has two layers: the outer one carries a read error, the inner one is empty when
    // the console has no session.
    if (!*status) co_return failure(std::string(database::no_session_sentence));
    co_return model::write_json_value(**status);
}

// Commits when the flag is true and otherwise ends the transaction without committing. It claims
// the console as a run does, so the two go through the same gate.
asio::awaitable<CommandOutcome> finish_transaction(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                                   bool commit) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto guard = database::begin_console_operation(*console, database::ConsoleOperation::transaction);
    if (!guard) co_return failure(std::move(guard.error()));
    if (!guard->snapshot()) co_return failure(std::string(database::no_session_sentence));
    auto session = *guard->snapshot();
    auto status = co_await database::finish_session_transaction(*console, std::move(session), commit);
    // Released before the outcome is looked at, so success and failure both free the console.
    guard->release();
    if (!status) co_return failure(std::move(status.error()));
    co_return model::write_json_value(*status);
}

// Claims no operation on the console, because the query to be stopped is the one holding it.
asio::awaitable<CommandOutcome> cancel_query(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto cancelled = co_await database::cancel_running_query(std::move(*console));
    if (!cancelled) co_return failure(std::move(cancelled.error()));
    co_return command::ReplyJson(*cancelled);
}

asio::awaitable<CommandOutcome> manage_grid_results(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                                    std::vector<std::string> retain, std::vector<std::string> release) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    // Both lists are set here, even when empty, so the exchange always counts as carried and a
    // busy console is refused. The error keeps its code because no run was attached to it.
    if (auto exchanged = exchange_results(*console, ResultExchange{std::move(retain), std::move(release)}); !exchanged) {
        co_return failure(std::move(exchanged.error()));
    }
    co_return command::ReplyJson(nullptr);
}

namespace {

// The shared ending of the grid commands that answer with rows: paging, refreshing, restoring and
// submitting.
CommandOutcome query_reply(std::expected<grid::QueryResult, AppError> result) {
    if (!result) return failure(std::move(result.error()));
    return model::write_json_value(*result);
}

}  // namespace

asio::awaitable<CommandOutcome> grid_page(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                          std::string token, std::uint64_t offset, std::uint32_t limit,
                                          std::vector<grid::GridSort> sort, std::optional<std::vector<grid::GridFilter>> filters) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    // Unset filters are passed on unset, so the loader can tell them from an empty filter list.
    co_return query_reply(co_await database::load_grid_page(std::move(*console), std::move(token), offset, limit, std::move(sort),
                                                            std::move(filters)));
}

asio::awaitable<CommandOutcome> refresh_grid_result(CommandContext& context, workspace::ProjectWindows& windows,
                                                    std::optional<std::string> session_id, std::string result_id) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    co_return query_reply(co_await database::refresh_grid_result(std::move(*console), std::move(result_id)));
}

asio::awaitable<CommandOutcome> describe_grid_result(CommandContext& context, workspace::ProjectWindows& windows,
                                                     std::optional<std::string> session_id, std::string result_id) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto spec = database::describe_grid_result(*console, result_id);
    if (!spec) co_return failure(std::move(spec.error()));
    // Restoring applies the same check, so a description that would be turned down there is not
    // handed out here.
    if (auto restorable = workspace::check_pinned_result_restorable(*spec); !restorable) {
        co_return failure(std::move(restorable.error()));
    }
    co_return model::write_json_value(*spec);
}

asio::awaitable<CommandOutcome> restore_grid_result(CommandContext& context, workspace::ProjectWindows& windows,
                                                    std::optional<std::string> session_id, model::GridRestoreSpec spec) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    // The spec arrives from the interface and not from the console, so it is checked again before
    // any database work starts.
    if (auto restorable = workspace::check_pinned_result_restorable(spec); !restorable) {
        co_return failure(std::move(restorable.error()));
    }
    co_return query_reply(co_await database::restore_grid_result(std::move(*console), std::move(spec)));
}

asio::awaitable<CommandOutcome> submit_grid(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                            std::string token, std::vector<model::GridChange> changes) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    co_return query_reply(co_await database::submit_grid_changes(std::move(*console), std::move(token), std::move(changes)));
}

asio::awaitable<CommandOutcome> set_search_path(CommandContext& context, workspace::ProjectWindows& windows,
                                                std::optional<std::string> session_id, std::optional<std::string> search_path) {
    auto console = console_of(context, windows, session_id);
    if (!console) co_return failure(std::move(console.error()));
    // An unset path is passed on as unset and not as an empty string. The reply carries the
    // schemas the call returns.
    auto schemas = co_await database::set_console_search_path(std::move(*console), std::move(search_path));
    if (!schemas) co_return failure(std::move(schemas.error()));
    co_return command::ReplyJson(*schemas);
}

}  // namespace sorvel::ipc
