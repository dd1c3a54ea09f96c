#pragma once

// One query run for an outside reader: its own connection, a READ ONLY
// transaction with server time limits, a cursor fetched once for at most the
// requested rows plus one, ROLLBACK, and a client deadline over all of it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/connection.hpp"
#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"

namespace sorvel::database {

inline constexpr std::size_t max_read_only_query_bytes = 256 * 1024;
inline constexpr std::uint64_t max_read_only_rows = 1000;
inline constexpr std::size_t max_read_only_text_bytes = 1024 * 1024;
inline constexpr std::chrono::seconds read_only_query_deadline{45};

inline constexpr const char* read_only_query_refused = "Provide one SQL query of at most 256 KiB.";
inline constexpr const char* read_only_query_timed_out = "The read-only query timed out.";
inline constexpr const char* read_only_begin =
    "BEGIN READ ONLY; SET LOCAL statement_timeout = '30s'; SET LOCAL lock_timeout = '5s'";

struct ReadOnlyRows {
    std::vector<std::string> columns;
    std::vector<postgres::Row> rows;
    bool truncated = false;
};

// Blanks trimmed, then trailing semicolons, then trailing blanks.
std::string normalize_read_only_query(std::string_view sql);

// Keeps rows of the FETCH answer up to the row count and the text limit.
ReadOnlyRows collect_read_only_rows(const postgres::StatementResult& fetched, std::uint64_t row_count);

asio::awaitable<std::expected<ReadOnlyRows, AppError>> run_read_only_query(
    model::ConnectionConfig config, std::string sql, std::vector<std::string> parameters, std::uint64_t row_count);

}  // namespace sorvel::database
