// The read-only query runner of the MCP database tools.
#include "database/read_only_query.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "common/deadline.hpp"
#include "common/sentence_with.hpp"
#include "common/text_rules.hpp"
#include "database/session_setup.hpp"

namespace sorvel::database {
namespace {

constexpr std::string_view read_only_operation = "Read-Only Query";
constexpr std::string_view syntax_error_code = "42601";
// The first word quoted back when a statement cannot stand in a cursor.
constexpr std::size_t max_quoted_word_bytes = 64;

std::uint64_t clamp_rows(std::uint64_t requested) { return std::clamp<std::uint64_t>(requested, 1, max_read_only_rows); }

std::string_view first_word(std::string_view sql) {
    std::size_t end = 0;
    while (end < sql.size() && end < max_quoted_word_bytes &&
           (std::isalnum(static_cast<unsigned char>(sql[end])) != 0 || sql[end] == '_')) {
        ++end;
    }
    return sql.substr(0, end);
}

// A syntax error at the text's first word: the text is no query a cursor can
// hold (an UPDATE, a CREATE, a SHOW …). Said plainly instead of the parser's
// "syntax error at or near", which points into a statement the client never wrote.
AppError declare_failure(AppError error, std::string_view sql) {
    const auto at_first_word = static_cast<std::uint32_t>(read_only_cursor_prefix.size() + 1);
    const std::string_view word = first_word(sql);
    if (error.code == syntax_error_code && error.position == at_first_word && !word.empty()) {
        return app_error_from_message(text::sentence_with(read_only_queries_only, word));
    }
    return error;
}

// FETCHes in pieces until the collector stops or the cursor runs dry. Rows
// stream one at a time, so what is held never passes the text limit by more
// than one row, and no FETCH asks for much more than the limits still take.
asio::awaitable<std::optional<AppError>> fetch_rows(postgres::SharedConnection connection,
                                                    std::shared_ptr<ReadOnlyRowCollector> collector) {
    for (;;) {
        const std::uint64_t asked = collector->next_fetch_rows();
        const std::uint64_t before = collector->kept();
        // Built apart from the co_await: GCC 12 mishandles temporaries inside one.
        std::string fetch = "FETCH " + std::to_string(asked) + " FROM sorvel_read";
        postgres::RowSink sink = [collector](const std::vector<postgres::Column>&, postgres::Row row) {
            return collector->take(std::move(row));
        };
        auto answer = co_await postgres::run_simple(connection, std::move(fetch), std::move(sink));
        if (answer.error) co_return std::move(answer.error);
        if (!answer.results.empty()) collector->describe(answer.results.back().columns);
        if (collector->stopped() || collector->kept() - before < asked) co_return std::nullopt;
    }
}

// Steps on the open connection; the ROLLBACK follows whenever BEGIN succeeded.
asio::awaitable<std::expected<ReadOnlyRows, AppError>> read_in_transaction(postgres::SharedConnection connection,
                                                                           std::string sql,
                                                                           std::vector<std::string> parameters,
                                                                           std::uint64_t row_count) {
    auto began = co_await postgres::simple_query(connection, read_only_begin);
    if (!began) co_return std::unexpected(began.error());

    postgres::Statement declare{std::string(read_only_cursor_prefix) + sql, {}, {}};
    for (auto& parameter : parameters) declare.parameters.emplace_back(std::move(parameter));
    std::optional<AppError> failure;
    auto collector = std::make_shared<ReadOnlyRowCollector>(row_count);
    if (auto declared = co_await postgres::query(connection, std::move(declare)); !declared) {
        failure = declare_failure(declared.error(), sql);
    } else {
        failure = co_await fetch_rows(connection, collector);
    }
    auto rolled = co_await postgres::simple_query(connection, "ROLLBACK");
    if (failure) co_return std::unexpected(std::move(*failure));
    if (!rolled) co_return std::unexpected(rolled.error());
    co_return std::move(*collector).finish();
}

}  // namespace

std::string normalize_read_only_query(std::string_view sql) {
    std::string_view text = text::trim(sql);
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    return std::string(text::trim(text));
}

bool ReadOnlyRowCollector::take(postgres::Row row) {
    if (rows_.truncated) return false;
    if (rows_.rows.size() >= row_count_) {
        rows_.truncated = true;
        return false;
    }
    std::size_t bytes = 0;
    for (const auto& value : row) bytes += value ? value->size() : 0;
    if (bytes > max_read_only_text_bytes - text_bytes_) {
        rows_.truncated = true;
        return false;
    }
    text_bytes_ += bytes;
    rows_.rows.push_back(std::move(row));
    return true;
}

void ReadOnlyRowCollector::describe(const std::vector<postgres::Column>& columns) {
    rows_.columns.clear();
    rows_.column_types.clear();
    for (const auto& column : columns) {
        rows_.columns.push_back(column.name);
        rows_.column_types.push_back(column.type);
    }
}

std::uint64_t ReadOnlyRowCollector::next_fetch_rows() const {
    const std::uint64_t kept = rows_.rows.size();
    const std::uint64_t needed = row_count_ + 1 - std::min(kept, row_count_);
    if (kept == 0) return std::min(needed, first_fetch_rows);
    const std::uint64_t row_bytes = std::max<std::uint64_t>(1, text_bytes_ / kept);
    const std::uint64_t fitting = (max_read_only_text_bytes - text_bytes_) / row_bytes + 1;
    return std::clamp<std::uint64_t>(fitting, 1, needed);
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
