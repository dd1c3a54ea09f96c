// The read-only query runner of the MCP database tools.
#include "database/read_only_query.hpp"

#include <algorithm>
#include <optional>

#include "common/deadline.hpp"
#include "common/text_rules.hpp"
#include "database/session_setup.hpp"

namespace sorvel::database {
namespace {


constexpr std::string_view read_only_operation = "Read-Only Query";

std::uint64_t clamp_rows(std::uint64_t requested) { return std::clamp<std::uint64_t>(requested, 1, max_read_only_rows); }

// Steps on the open connection; the ROLLBACK follows whenever BEGIN succeeded.
asio::awaitable<std::expected<ReadOnlyRows, AppError>> read_in_transaction(postgres::SharedConnection connection,
                                                                           std::string sql,
                                                                           std::vector<std::string> parameters,
                                                                           std::uint64_t row_count) {
    auto began = co_await postgres::simple_query(connection, read_only_begin);
    if (!began) co_return std::unexpected(began.error());

    postgres::Statement declare{"DECLARE sorvel_read NO SCROLL CURSOR FOR " + sql, {}, {}};
    for (auto& parameter : parameters) declare.parameters.emplace_back(std::move(parameter));
    std::optional<AppError> failure;
    std::optional<postgres::StatementResult> fetched;
    if (auto declared = co_await postgres::query(connection, std::move(declare)); !declared) {
        failure = declared.error();
    } else {
        auto answer = co_await postgres::simple_query(connection, "FETCH " + std::to_string(row_count + 1) + " FROM sorvel_read");
        if (!answer) failure = answer.error();
        else if (!answer->empty()) fetched = std::move(answer->back());
    }
    auto rolled = co_await postgres::simple_query(connection, "ROLLBACK");
    if (failure) co_return std::unexpected(std::move(*failure));
    if (!rolled) co_return std::unexpected(rolled.error());
    if (!fetched) co_return ReadOnlyRows{};
    co_return collect_read_only_rows(*fetched, row_count);
}

}  // namespace

std::string normalize_read_only_query(std::string_view sql) {
    std::string_view text = text::trim(sql);
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    return std::string(text::trim(text));
}

ReadOnlyRows collect_read_only_rows(const postgres::StatementResult& fetched, std::uint64_t row_count) {
    ReadOnlyRows out;
    for (const auto& column : fetched.columns) out.columns.push_back(column.name);
    std::size_t total = 0;
    for (const auto& row : fetched.rows) {
        if (out.rows.size() >= row_count) {
            out.truncated = true;
            break;
        }
        for (const auto& value : row) total += value ? value->size() : 0;
        if (total > max_read_only_text_bytes) {
            out.truncated = true;
            break;
        }
        out.rows.push_back(row);
    }
    return out;
}

asio::awaitable<std::expected<ReadOnlyRows, AppError>> run_read_only_query(model::ConnectionConfig config,
                                                                           std::string sql,
                                                                           std::vector<std::string> parameters,
                                                                           std::uint64_t row_count) {
    const std::string normalized = normalize_read_only_query(sql);
    if (normalized.empty() || normalized.size() > max_read_only_query_bytes ||
        normalized.find('\0') != std::string::npos) {
        co_return std::unexpected(app_error_from_message(read_only_query_refused));
    }
    const std::uint64_t rows = clamp_rows(row_count);
    auto opened = co_await open_sql_session(std::move(config), read_only_operation);
    if (!opened) co_return std::unexpected(opened.error());
    // Dropping the session closes the connection; after the deadline no ROLLBACK is sent.
    DatabaseSession session = std::move(opened->second);
    auto outcome = co_await with_deadline(read_in_transaction(session.sql, normalized, std::move(parameters), rows),
                                          std::chrono::steady_clock::duration(read_only_query_deadline));
    if (!outcome) co_return std::unexpected(app_error_from_message(read_only_query_timed_out));
    co_return std::move(*outcome);
}

}  // namespace sorvel::database
