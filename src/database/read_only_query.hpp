#pragma once

// One query run for an outside reader: its own connection, a READ ONLY
// transaction with server time limits, a cursor fetched in pieces that stop
// at the requested rows plus one or at the text limit, ROLLBACK, and a client
// deadline over all of it.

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
// The first FETCH asks for this many rows at most; later ones for what the
// text limit still holds at the size of the rows seen so far, plus one.
inline constexpr std::uint64_t first_fetch_rows = 16;

inline constexpr const char* read_only_query_refused = "Provide one SQL query of at most 256 KiB.";
inline constexpr const char* read_only_query_timed_out = "The read-only query timed out.";
inline constexpr const char* read_only_queries_only =
    "This tool runs read-only queries only: send one SELECT, VALUES or WITH query. A statement that starts with "
    "“{}” cannot run here.";
inline constexpr const char* read_only_begin =
    "BEGIN READ ONLY; SET LOCAL statement_timeout = '30s'; SET LOCAL lock_timeout = '5s'";
inline constexpr std::string_view read_only_cursor_prefix = "DECLARE sorvel_read NO SCROLL CURSOR FOR ";

struct ReadOnlyRows {
    std::vector<std::string> columns;
    std::vector<postgres::Oid> column_types;  // one per column
    std::vector<postgres::Row> rows;
    bool truncated = false;
};

// Blanks trimmed, then trailing semicolons, then trailing blanks.
std::string normalize_read_only_query(std::string_view sql);

// Keeps rows as they arrive, up to the row count and the text limit, and
// says how many rows the next FETCH should ask for.
class ReadOnlyRowCollector {
public:
    explicit ReadOnlyRowCollector(std::uint64_t row_count) : row_count_(row_count) {}

    // False once the collector has stopped: the row count was passed or the
    // row would pass the text limit (that row is not kept).
    bool take(postgres::Row row);
    void describe(const std::vector<postgres::Column>& columns);

    bool stopped() const { return rows_.truncated; }
    std::uint64_t kept() const { return rows_.rows.size(); }
    // At least 1; never more than the rows still needed to tell whether the result is truncated.
    std::uint64_t next_fetch_rows() const;

    ReadOnlyRows finish() && { return std::move(rows_); }

private:
    std::uint64_t row_count_;
    std::size_t text_bytes_ = 0;
    ReadOnlyRows rows_;
};

asio::awaitable<std::expected<ReadOnlyRows, AppError>> run_read_only_query(
    model::ConnectionConfig config, std::string sql, std::vector<std::string> parameters, std::uint64_t row_count);

}  // namespace sorvel::database
