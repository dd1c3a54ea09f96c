/*
 * Wraps the driver's simple and parameterised queries so that callers get plain success or the
 * AppError, with the rows dropped. The path step is meant to run after BEGIN on the same
 * connection, since its setting ends with that transaction.
 */
#include "database/control_steps.hpp"

#include <string>
#include <utility>

namespace sorvel::database {

namespace {
// SET takes no bound parameters, so the path goes through set_config as $1.
constexpr const char* set_path_query = "SELECT pg_catalog.set_config('search_path', $1, true)";
}  // namespace

std::unexpected<AppError> sentence(std::string_view text) {
    return std::unexpected(app_error_from_message(std::string(text)));
}

asio::awaitable<std::expected<void, AppError>> run_control(postgres::SharedConnection sql, std::string_view text) {
    std::string statement(text);
    auto done = co_await postgres::simple_query(sql, std::move(statement));
    if (!done) co_return std::unexpected(done.error());
    co_return std::expected<void, AppError>{};
}

asio::awaitable<std::expected<void, AppError>> set_search_path_locally(postgres::SharedConnection sql,
                                                                                postgres::Value path) {
    postgres::Statement statement{std::string(set_path_query), {std::move(path)}, {}};
    auto set = co_await postgres::query(sql, std::move(statement));
    if (!set) co_return std::unexpected(set.error());
    co_return std::expected<void, AppError>{};
}

}  // namespace sorvel::database
