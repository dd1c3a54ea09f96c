#pragma once

// Whether one statement result can be edited: one plain single-table SELECT
// over a plain or partitioned table, every output column a direct column of
// it, the complete primary key present once and identifying every row.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"
#include "grid/retained_results.hpp"
#include "grid/results.hpp"
#include "sql_text/scanner.hpp"

namespace sorvel::grid {

inline constexpr std::string_view too_large_to_edit_reason =
    "This result is too large to retain a safe editing snapshot. Select fewer rows or columns.";
inline constexpr std::string_view not_single_table_reason =
    "Only a single-table SELECT with direct columns and the complete primary key can be edited. Open a table to edit "
    "its rows.";
inline constexpr std::string_view no_writable_table_reason = "This result does not identify a writable table.";
inline constexpr std::string_view computed_columns_reason =
    "Computed columns and results from multiple tables are read-only.";
inline constexpr std::string_view table_gone_reason = "The original table no longer exists.";
inline constexpr std::string_view inheritance_reason =
    "Tables with ordinary inheritance children do not have a globally unique primary key. Open an individual child "
    "table to edit or page rows safely.";
inline constexpr std::string_view derived_result_reason = "Views, foreign tables, and derived results are read-only.";
inline constexpr std::string_view primary_key_reason =
    "Include each primary-key column exactly once to edit this table safely.";
inline constexpr std::string_view unique_keys_reason = "The result does not have unique primary-key identities.";

inline constexpr std::uint64_t max_editable_cell_bytes = 33'554'432;  // 32 MiB

// Failed (a database error), not editable (nothing; the reason is written
// into `result`), or editable with the result to retain (its edit part,
// column types and bound statement are set).
using Inspection = std::expected<std::optional<grid::RetainedResult>, AppError>;

asio::awaitable<Inspection> inspect_editability(const sql_text::ScannedText& scanned, postgres::SharedConnection sql,
                                               StatementResult& result);
// The same with the statement's description already read in this transaction (it is not prepared again).
asio::awaitable<Inspection> inspect_editability(const sql_text::ScannedText& scanned, postgres::SharedConnection sql,
                                               StatementResult& result, std::optional<postgres::Description> known);

// The search path in force: the schemas of current_schemas(true), quoted, joined by ", ".
asio::awaitable<std::expected<std::string, AppError>> read_search_path(postgres::SharedConnection sql);

}  // namespace sorvel::grid
