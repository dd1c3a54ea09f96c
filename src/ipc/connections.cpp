/*
 * Connects, tests, disconnects and closes the database sessions of a window's consoles and reports
 * their transaction status. A connected console holds two PostgreSQL connections, SQL and Control,
 * which open_console_pair opens through one route and bundles into a DatabaseSession. Commands
 * that replace or drop a session first take a guard from close_database_session_guarded, then
 * change the console, then release the guard. Shared state sits behind the console lock and the
 * registry lock, and neither is held here across a co_await.
 */
#include "ipc/connections.hpp"

#include "ipc/app_error_reply.hpp"
#include "postgres/connection_target.hpp"
#include "workspace/console_registry.hpp"
#include "database/session_route.hpp"
#include "database/session_setup.hpp"
#include "database/transaction_status.hpp"
#include "model/record_form.hpp"
#include "postgres/connection_stage.hpp"

namespace sorvel::ipc {
namespace {

// One console's entry of `database_session_statuses`.
struct ConsoleStatus {
    std::optional<std::string> session_id;
    std::optional<database::TransactionStatus> transaction;  // none: no connection, or the read failed
    // Set only when the status read failed. With no transaction, its presence tells a failed read
    // from a console that has no connection.
    std::optional<AppError> error;
};

}  // namespace
}  // namespace sorvel::ipc

namespace sorvel::model {

// The specializations must stand in the namespace of their templates and before the first use of
// write_json_value on a ConsoleStatus, which is why sorvel::ipc is closed above and reopened
// below. Of the three members only the error is marked to be left out when it is none.
template <>
struct Record<ipc::ConsoleStatus> {
    static constexpr std::string_view expecting = "struct ConsoleStatus";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"sessionId", &ipc::ConsoleStatus::session_id, Presence::optional},
        Member{"transaction", &ipc::ConsoleStatus::transaction, Presence::optional},
        Member{"error", &ipc::ConsoleStatus::error, Presence::optional, Written::omit_when_none},
    };
};
template <>
struct Form<ipc::ConsoleStatus> : RecordForm<ipc::ConsoleStatus> {};

}  // namespace sorvel::model

namespace sorvel::ipc {
namespace {



// Opens the SQL and the Control connection and sets both up. Whatever was
// opened is released on failure, when the locals go.
asio::awaitable<std::expected<std::pair<database::SessionDetails, database::DatabaseSession>, AppError>>
open_console_pair(model::ConnectionConfig config) {
    // From here on the resolved configuration is used, not the argument, which has been moved
    // from. The route comes next because both connections go through its relay.
    auto resolved = co_await database::resolve_credential_sources(std::move(config));
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto route = co_await database::open_session_route(*resolved);
    if (!route) co_return std::unexpected(std::move(route.error()));
    auto sql = co_await postgres::connect_postgres(*resolved, route->relay);
    if (!sql) {
        co_return std::unexpected(postgres::annotate_connection_stage(std::move(sql.error()), postgres::stage::connect,
                                                                      postgres::stage::sql_session));
    }
    // A failure here also drops the SQL connection opened above. Its error carries the
    // control_session stage, so the two connection attempts can be told apart.
    auto control = co_await postgres::connect_postgres(*resolved, route->relay);
    if (!control) {
        co_return std::unexpected(postgres::annotate_connection_stage(
            std::move(control.error()), postgres::stage::connect, postgres::stage::control_session));
    }
    std::vector<postgres::SharedConnection> both{*sql, *control};
    // Setup gets both connections together, and its details supply the backend pid stored in the
    // session below.
    auto details = co_await database::setup_database_session(*sql, std::move(both), *resolved);
    if (!details) co_return std::unexpected(std::move(details.error()));
    database::DatabaseSession session;
    session.connection_id = database::next_connection_id();
    session.sql = *sql;
    session.control = *control;
    // The tunnel is kept in the session so that it lives as long as the connections that may run
    // through it, beyond the local route.
    session.ssh = route->tunnel;
    session.backend_pid = details->backend_pid;
    session.read_only = resolved->read_only;
    // The reply and the stored session carry the same identifier, so a caller can match one to the
    // other.
    details->session_id = session.connection_id;
    co_return std::pair{std::move(*details), std::move(session)};
}

}  // namespace

// Replaces a console's session in the order register, validate, guard, open, swap. The old session
// is exchanged only after the new pair is complete, so a failed attempt returns before this
// function touches the stored session.
asio::awaitable<CommandOutcome> connect_database(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id,
                                                 model::ConnectionConfig config) {
    auto console = workspace::register_console_session(windows, context.window_label, session_id);
    if (!console) co_return failure(std::move(console.error()));
    // Checked before the guard and before any network work, so an unusable target is refused
    // without disturbing the current connection.
    auto valid = postgres::validate_connection_target(config);
    if (!valid) co_return failure(std::move(valid.error()));
    auto guard = co_await database::close_database_session_guarded(*console);
    if (!guard) co_return failure(std::move(guard.error()));
    auto opened = co_await open_console_pair(std::move(config));
    if (!opened) co_return failure(std::move(opened.error()));
    std::optional<database::DatabaseSession> previous;  // closes after the console lock is released
    {
        // Taken only for the swap, after the last co_await. Clearing the results and exchanging
        // the session under one lock keeps others who take it from seeing old results beside the
        // new connection.
        auto locked = database::lock_console_session(*console);
        if (!locked) co_return failure(std::move(locked.error()));
        database::clear_console_results(**locked);
        previous = std::exchange((*locked)->database_session, std::move(opened->second));
    }
    // Released only once the new session is in place, so the guard spans the whole time of opening
    // and swapping.
    guard->release();
    co_return model::write_json_value(opened->first);
}

// Opens just one SQL session, unlike the pair of a console, and registers nothing with the window.
// The context is unused, so its parameter has no name.
asio::awaitable<CommandOutcome> test_database_connection(CommandContext&, model::ConnectionConfig config) {
    auto opened = co_await database::open_sql_session(std::move(config), postgres::stage::test_connection);
    if (!opened) co_return failure(std::move(opened.error()));
    opened->second = {};  // the test session closes at once
    // The session is gone by now, so its identifier is blanked and the reply offers no id that
    // leads nowhere.
    opened->first.session_id.clear();
    co_return model::write_json_value(opened->first);
}

asio::awaitable<std::expected<void, AppError>> disconnect_console_session(database::ConsoleSession console) {
    auto guard = co_await database::close_database_session_guarded(console);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    // The outcome is kept until the guard is released, so a failed clear releases it too. The flag
    // is false here, where the console stays, and true in close_database_session, where its entry
    // is removed.
    auto cleared = database::clear_database_session(console, false);
    guard->release();
    co_return cleared;
}

asio::awaitable<CommandOutcome> disconnect_database(CommandContext& context, workspace::ProjectWindows& windows, std::optional<std::string> session_id) {
    auto console = workspace::find_console_session(windows, context.window_label, session_id);
    if (!console) co_return failure(std::move(console.error()));
    auto disconnected = co_await disconnect_console_session(*console);
    if (!disconnected) co_return failure(std::move(disconnected.error()));
    co_return command::ReplyJson(nullptr);
}

// Removes a console from its window altogether, while disconnect_database only drops the
// connection. The window change is begun before the consoles are searched and released after the
// entry is erased.
asio::awaitable<CommandOutcome> close_database_session(CommandContext& context, workspace::ProjectWindows& windows, std::string session_id) {
    if (!workspace::valid_session_id(session_id)) co_return failure("Choose a valid console session identifier.");
    auto change = workspace::begin_window_change(windows, context.window_label);
    if (!change) co_return failure(std::move(change.error()));
    database::ConsoleSession console;
    for (const auto& [id, candidate] : change->consoles()) {
        if (id == session_id) console = candidate;
    }
    // An id that the window does not hold gets the null reply of a successful close, so closing
    // the same console twice is no error.
    if (!console) co_return command::ReplyJson(nullptr);
    auto guard = co_await database::close_database_session_guarded(console);
    if (!guard) co_return failure(std::move(guard.error()));
    {
        auto locked = windows.registry.lock();
        if (!locked) co_return failure("Project windows are unavailable.");
        // The window is looked up afresh because it may have closed while the guard was awaited.
        // The iterator is used only inside this block, under the registry lock.
        auto window = (*locked)->find(context.window_label);
        if (window == (*locked)->end()) co_return failure("This project window has closed.");
        auto cleared = database::clear_database_session(console, true);
        if (!cleared) co_return failure(std::move(cleared.error()));
        // Reached only after a successful clear, so a console that could not be cleared keeps its
        // entry in the window.
        window->second.consoles.erase(session_id);
    }
    guard->release();
    change->release();
    co_return command::ReplyJson(nullptr);
}

// Reads the consoles one after another. A failed read is recorded in that console's entry and the
// loop goes on, so one broken connection does not hide the status of the others.
asio::awaitable<CommandOutcome> database_session_statuses(CommandContext& context, workspace::ProjectWindows& windows) {
    auto consoles = workspace::window_console_sessions(windows, context.window_label);
    if (!consoles) co_return command::fail(std::move(consoles.error()));
    std::vector<ConsoleStatus> statuses;
    for (const auto& [id, console] : *consoles) {
        ConsoleStatus status{id, std::nullopt, std::nullopt};
        auto read = co_await database::read_transaction_status(console);
        // The read has three outcomes: a status, nothing, or an error. The outer test rules out
        // the error, the inner one the empty answer, and only then is the value moved out.
        if (read && *read) status.transaction = std::move(**read);
        if (!read) status.error = std::move(read.error());
        statuses.push_back(std::move(status));
    }
    co_return model::write_json_value(statuses);
}

}  // namespace sorvel::ipc
