/*
 * Has the server parse SQL without executing it, in three timed steps on the Control session:
 * prepare inside a read-only transaction, ROLLBACK, DEALLOCATE. The outcome of the first step is
 * held back until the other two are done, and a failure while cleaning up replaces it, apart from
 * a missing prepared statement. SqlCheckGuard owns the console's mark throughout; if the coroutine
 * leaves early, its destructor hands the mark to a background clean-up, so the console stays
 * marked until that ends.
 */
#include "database/generated_sql_check.hpp"

#include <utility>

#include <asio/cancellation_state.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "common/deadline.hpp"
#include "common/text_rules.hpp"
#include "database/control_steps.hpp"
#include "postgres/connection_driver.hpp"
#include "sql_text/quote_identifier.hpp"

namespace sorvel::database {
namespace {

using Checked = std::expected<void, AppError>;

constexpr std::string_view undefined_prepared_statement = "26000";

asio::awaitable<bool> caller_gave_up() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Nothing may be left on the server: ROLLBACK, then DEALLOCATE; a ROLLBACK that
// fails or hangs closes the Control session instead. The mark goes last.
asio::awaitable<void> clean_up_in_background(ConsoleOperationGuard mark, postgres::SharedConnection control) {
    std::string rollback("ROLLBACK");
    auto rolled_back = co_await with_deadline(postgres::simple_query(control, std::move(rollback)), sql_check_step_limit);
    // The outer value is empty when the deadline passed, the inner one when the query failed.
    if (!rolled_back || !*rolled_back) {
        // Prepared statements last only as long as their server session, so closing it needs no
        // DEALLOCATE.
        control->driver().stop();
    } else {
        // ROLLBACK does not undo a PREPARE, so the statement has to be dropped by name.
        std::string deallocate(sql_check_deallocate);
        co_await with_deadline(postgres::simple_query(control, std::move(deallocate)), sql_check_step_limit);
    }
    end_console_operation(std::move(mark));
}

// Held for one check: while armed, the server may still hold its transaction or statement.
class SqlCheckGuard {
public:
    SqlCheckGuard(ConsoleOperationGuard mark, postgres::SharedConnection control, asio::any_io_executor executor)
        : mark_(std::move(mark)), control_(std::move(control)), executor_(std::move(executor)) {}
    SqlCheckGuard(const SqlCheckGuard&) = delete;
    SqlCheckGuard& operator=(const SqlCheckGuard&) = delete;

    ~SqlCheckGuard() {
        if (!armed_) return;  // the mark goes with mark_
        const auto* io = executor_.target<asio::io_context::executor_type>();
        if (io && io->context().stopped()) return;  // no runtime left: the mark clears, nothing is sent
        // A destructor cannot await, so the clean-up runs detached, with the mark moved in and its
        // own share of the connection.
        asio::co_spawn(executor_, clean_up_in_background(std::move(mark_), control_), asio::detached);
    }

    const postgres::SharedConnection& control() const { return control_; }
    void disarm() { armed_ = false; }

private:
    ConsoleOperationGuard mark_;
    postgres::SharedConnection control_;
    asio::any_io_executor executor_;
    // Armed before BEGIN is sent: a ROLLBACK outside a transaction only draws a warning, so an
    // early clean-up does no harm.
    bool armed_ = true;
};

asio::awaitable<Checked> prepare_in_transaction(postgres::SharedConnection control, std::string path, std::string sql) {
    // The limits and the path are transaction-local, so BEGIN comes first; the path precedes
    // PREPARE because names are resolved while it is parsed.
    auto begun = co_await run_control(control, sql_check_begin);
    if (!begun) co_return begun;
    auto path_set = co_await set_search_path_locally(control, postgres::Value(std::move(path)));
    if (!path_set) co_return path_set;
    postgres::Statement prepare;
    prepare.sql = std::string(sql_check_prefix) + sql;
    auto prepared = co_await postgres::query(control, std::move(prepare));
    if (prepared) co_return Checked{};
    AppError error = std::move(prepared.error());
    if (error.position) error.position = position_in_checked_sql(*error.position, sql);
    co_return std::unexpected(std::move(error));
}

std::unexpected<AppError> failure(std::string_view text) { return sentence(text); }

}  // namespace

std::expected<void, AppError> check_sql_check_input(std::string_view sql, const std::vector<std::string>& search_path) {
    // Limits count bytes, so 32,000 pass and 32,001 do not. NUL is refused because protocol
    // strings end at it.
    const bool sql_ok = sql.size() <= max_checked_sql_bytes && !text::is_blank(sql) &&
                        sql.find('\0') == std::string_view::npos;
    bool path_ok = search_path.size() <= max_checked_search_path_names;
    for (const auto& name : search_path) {
        if (name.size() > max_checked_schema_name_bytes || name.find('\0') != std::string::npos) path_ok = false;
    }
    if (!sql_ok || !path_ok) return failure(sql_check_refused);
    return {};
}

std::string sql_check_search_path(const std::vector<std::string>& search_path) {
    std::string joined;
    for (const auto& name : search_path) {
        if (!joined.empty()) joined += ", ";
        joined += sql_text::quote_identifier(name);
    }
    return joined;
}

std::optional<std::uint32_t> position_in_checked_sql(std::uint32_t prepare_position, std::string_view sql) {
    const std::size_t prefix = text::character_count(sql_check_prefix);
    // Positions start at 1 and the prefix has 34 characters: 34 is still inside it, 35 becomes 1.
    if (prepare_position <= prefix) return std::nullopt;
    const std::size_t moved = prepare_position - prefix;
    // One past the end is kept for errors at end of input: for SQL of 10 characters, 45 becomes 11
    // and 46 gives nothing.
    if (moved > text::character_count(sql) + 1) return std::nullopt;
    return static_cast<std::uint32_t>(moved);
}

asio::awaitable<std::expected<void, AppError>> check_generated_sql(std::string connection_id, ConsoleSession console,
                                                                   std::vector<std::string> search_path, std::string sql) {
    if (auto valid = check_sql_check_input(sql, search_path); !valid) co_return valid;
    auto mark = begin_console_operation(console, ConsoleOperation::schema_refresh);
    if (!mark) co_return std::unexpected(std::move(mark.error()));
    DatabaseSession session = *mark->snapshot();
    // Nothing has been sent yet, so this return just lets the mark go, with no clean-up.
    if (session.connection_id != connection_id) co_return failure(assistant_connection_changed);
    SqlCheckGuard guard(std::move(*mark), session.control, co_await asio::this_coro::executor);

    std::string path = sql_check_search_path(search_path);
    auto prepared = co_await with_deadline(prepare_in_transaction(guard.control(), std::move(path), sql), sql_check_step_limit);
    if (co_await caller_gave_up()) co_return failure(sql_check_timed_out);
    Checked result = prepared ? std::move(*prepared) : Checked(failure(sql_check_timed_out));

    std::string rollback("ROLLBACK");
    auto rolled_back = co_await with_deadline(postgres::simple_query(guard.control(), std::move(rollback)), sql_check_step_limit);
    if (co_await caller_gave_up()) co_return failure(sql_check_rollback_timed_out);
    if (!rolled_back) co_return failure(sql_check_rollback_timed_out);
    // The guard is still armed, so the background clean-up tries ROLLBACK again and closes the
    // connection if that fails too.
    if (!*rolled_back) co_return std::unexpected(std::move(rolled_back->error()));

    std::string deallocate(sql_check_deallocate);
    auto deallocated = co_await with_deadline(postgres::simple_query(guard.control(), std::move(deallocate)),
                                              sql_check_step_limit);
    if (co_await caller_gave_up()) co_return failure(sql_check_cleanup_timed_out);
    if (!deallocated) co_return failure(sql_check_cleanup_timed_out);
    // Reached once the server has answered DEALLOCATE, even with an error; the mark then clears
    // with the guard.
    guard.disarm();
    // After a syntax error in PREPARE nothing exists to drop, so DEALLOCATE answers 26000 and the
    // syntax error held in result is returned.
    if (!*deallocated && deallocated->error().code != undefined_prepared_statement) {
        co_return std::unexpected(std::move(deallocated->error()));
    }
    co_return result;
}

AppError describe_sql_check_error(AppError error) {
    std::string_view advice = "Review the database diagnostic and try again.";
    const std::string code = error.code.value_or("");
    // 42601 is a syntax error; the group below covers a missing table, a missing or ambiguous
    // column and a missing schema. An error without a code keeps the general advice.
    if (code == "42601") {
        advice = "The model returned incomplete or invalid PostgreSQL SQL. Rephrase the request and generate again.";
    } else if (code == "42P01" || code == "42703" || code == "42702" || code == "3F000") {
        advice = "Refresh the schema or select the relevant tables and try again.";
    }
    error.message = "The generated SQL failed the database check: " + error.message + " " + std::string(advice);
    return error;
}

}  // namespace sorvel::database
