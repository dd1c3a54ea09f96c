#include "ipc/queries.hpp"

#include "app/application.hpp"
#include "database/backend_state.hpp"
#include "database/console_registry.hpp"
#include "database/query.hpp"
#include "database/transaction_control.hpp"
#include "database/transaction_status.hpp"

namespace sorvel::ipc {
namespace {

using database::AppError;

CommandOutcome failure(AppError error) { return std::unexpected(database::app_error_to_invoke_error(std::move(error))); }
CommandOutcome failure(std::string sentence) { return failure(database::app_error_from_message(std::move(sentence))); }

std::expected<database::ConsoleSession, std::string> console_of(CommandContext& context,
                                                                const std::optional<std::string>& session_id) {
    return database::find_console_session(context.app.state().project_windows, context.window_label, session_id);
}

asio::awaitable<CommandOutcome> run_on_console(database::ConsoleSession console, std::string sql) {
    if (auto checked = database::check_sql_text(sql); !checked) co_return failure(std::move(checked.error()));
    auto guard = database::begin_console_operation(console, database::ConsoleOperation::query);
    if (!guard) co_return failure(std::move(guard.error()));
    if (!guard->snapshot()) co_return failure(std::string(database::no_session_sentence));
    auto session = *guard->snapshot();
    auto result = co_await database::run_query_core(std::move(session), console, std::move(sql));
    guard->release();
    if (!result) co_return failure(std::move(result.error()));
    co_return app::ReplyJson(*result);
}

}  // namespace

asio::awaitable<CommandOutcome> execute_query(CommandContext& context, std::optional<std::string> session_id,
                                              std::string sql) {
    auto console = console_of(context, session_id);
    if (!console) co_return failure(std::move(console.error()));
    co_return co_await run_on_console(std::move(*console), std::move(sql));
}

asio::awaitable<CommandOutcome> open_table(CommandContext& context, std::optional<std::string> session_id,
                                           std::string schema, std::string table) {
    auto console = console_of(context, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto sql = database::open_table_sql(schema, table);
    if (!sql) co_return failure(std::move(sql.error()));
    co_return co_await run_on_console(std::move(*console), std::move(*sql));
}

asio::awaitable<CommandOutcome> transaction_status(CommandContext& context, std::optional<std::string> session_id) {
    auto console = console_of(context, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto status = co_await database::read_transaction_status(*console);
    if (!status) co_return failure(std::move(status.error()));
    if (!*status) co_return failure(std::string(database::no_session_sentence));
    co_return database::serialize_transaction_status(**status);
}

asio::awaitable<CommandOutcome> finish_transaction(CommandContext& context, std::optional<std::string> session_id,
                                                   bool commit) {
    auto console = console_of(context, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto guard = database::begin_console_operation(*console, database::ConsoleOperation::transaction);
    if (!guard) co_return failure(std::move(guard.error()));
    if (!guard->snapshot()) co_return failure(std::string(database::no_session_sentence));
    auto session = *guard->snapshot();
    auto status = co_await database::finish_session_transaction(*console, std::move(session), commit);
    guard->release();
    if (!status) co_return failure(std::move(status.error()));
    co_return database::serialize_transaction_status(*status);
}

asio::awaitable<std::expected<bool, AppError>> cancel_running_query(database::ConsoleSession console) {
    {
        auto locked = database::lock_console_session(console);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        if (auto& running = (*locked)->running_export) {
            if (running->stop) running->stop->store(true, std::memory_order_release);
            if (running->wake) running->wake();
            co_return true;
        }
    }
    std::optional<database::ConsoleOperationGuard> cancel_mark;
    database::DatabaseSession session;
    {
        auto locked = database::lock_console_session(console);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        auto& state = **locked;
        auto snapshot = database::connected_session_snapshot(state);
        if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
        if (!state.query_running || state.cancelling) co_return false;
        state.cancelling = true;
        session = std::move(*snapshot);
    }
    // Clears the cancel mark on every way out.
    cancel_mark.emplace(console, database::ConsoleOperation::cancel, std::nullopt);
    co_return co_await database::cancel_backend(std::move(session));
}

asio::awaitable<CommandOutcome> cancel_query(CommandContext& context, std::optional<std::string> session_id) {
    auto console = console_of(context, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto cancelled = co_await cancel_running_query(std::move(*console));
    if (!cancelled) co_return failure(std::move(cancelled.error()));
    co_return app::ReplyJson(*cancelled);
}

asio::awaitable<CommandOutcome> manage_grid_results(CommandContext& context, std::optional<std::string> session_id,
                                                    std::vector<std::string> retain, std::vector<std::string> release) {
    auto console = console_of(context, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto locked = database::lock_console_session(*console);
    if (!locked) co_return failure(std::move(locked.error()));
    if (auto busy = database::console_busy_error(**locked); !busy) co_return failure(std::move(busy.error()));
    if (auto managed = database::manage_results((*locked)->results, retain, release); !managed) {
        co_return failure(std::move(managed.error()));
    }
    co_return app::ReplyJson(nullptr);
}

}  // namespace sorvel::ipc
