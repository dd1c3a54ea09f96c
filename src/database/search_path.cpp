/*
 * Checks a requested schema path, claims the console as a query operation, and applies the path to
 * its SQL session and then its control session. Each step returns early on failure, so the control
 * session is touched only after the SQL session accepted the path. The names returned are read
 * back from the server, not taken from the request.
 */
#include "database/search_path.hpp"

#include "database/control_steps.hpp"
#include "common/deadline.hpp"
#include "database/page_transaction.hpp"
#include "postgres/text_values.hpp"

namespace sorvel::database {
namespace {


// A null $1 falls through COALESCE to reset_val, the value RESET would restore; the final false
// makes the setting outlast the current transaction.
constexpr const char* set_query =
    "SELECT pg_catalog.set_config('search_path', COALESCE($1, reset_val), false) FROM pg_catalog.pg_settings WHERE "
    "name = 'search_path'";
// The false leaves out implicitly searched schemas such as pg_catalog; path entries that name no
// existing schema are missing too.
constexpr const char* schemas_query = "SELECT pg_catalog.current_schemas(false)::text[]";

asio::awaitable<std::expected<void, AppError>> set_on(postgres::SharedConnection connection, postgres::Value path) {
    postgres::Statement statement{std::string(set_query), {std::move(path)}, {}};
    auto set = co_await with_deadline(postgres::query(std::move(connection), std::move(statement)), search_path_limit);
    // The outer result is empty when the deadline passed; the inner one carries the query's own
    // error.
    if (!set) co_return sentence(search_path_timeout_sentence);
    if (!*set) co_return std::unexpected(set->error());
    co_return std::expected<void, AppError>{};
}

}  // namespace

std::expected<void, AppError> check_search_path(const std::optional<std::string>& search_path) {
    // 8,192 bytes pass and 8,193 fail; size() counts bytes, so a two-byte UTF-8 letter counts
    // twice.
    if (search_path && (search_path->size() > max_search_path_bytes || search_path->find('\0') != std::string::npos)) {
        return sentence(invalid_search_path_sentence);
    }
    return {};
}

asio::awaitable<std::expected<std::vector<std::string>, AppError>> set_console_search_path(ConsoleSession console,
                                                                                          std::optional<std::string> search_path) {
    if (auto checked = check_search_path(search_path); !checked) co_return std::unexpected(checked.error());
    auto guard = begin_console_operation(console, ConsoleOperation::query);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    auto session = *guard->snapshot();
    // PostgreSQL undoes a set_config made inside a transaction that rolls back, so the path may
    // change only while the session is idle.
    if (auto idle = check_idle_for_read(console, session, search_path_transaction_sentence); !idle) {
        co_return std::unexpected(idle.error());
    }
    if (auto set = co_await set_on(session.sql, search_path); !set) co_return std::unexpected(set.error());
    if (auto set = co_await set_on(session.control, search_path); !set) co_return std::unexpected(set.error());
    postgres::Statement schemas{std::string(schemas_query), {}, {}};
    auto answer = co_await postgres::query(session.sql, std::move(schemas));
    if (!answer) co_return std::unexpected(answer.error());
    if (answer->rows.empty() || answer->rows[0].empty()) co_return std::vector<std::string>{};
    // A null array is read as the empty array and gives an empty list.
    auto parsed = postgres::parse_text_array(answer->rows[0][0].value_or("{}"));
    if (!parsed) co_return sentence(invalid_search_path_sentence);
    std::vector<std::string> names;
    for (auto& name : *parsed) {
        if (name) names.push_back(std::move(*name));
    }
    co_return names;
}

}  // namespace sorvel::database
