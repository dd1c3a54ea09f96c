#pragma once

// Running the user's SQL on a console's session: the paging form for a plain
// single-table SELECT on an idle session, the text as written otherwise;
// editability, retention and export recipes around it.

#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "database/console_results.hpp"
#include "grid/results.hpp"
#include "sql_text/scanner.hpp"

namespace sorvel::database {

inline constexpr std::size_t max_sql_bytes = 2'000'000;
inline constexpr std::uint32_t first_page_rows = 500;
inline constexpr std::chrono::seconds first_page_limit{65};
inline constexpr std::size_t max_table_name_bytes = 1'024;

inline constexpr std::string_view blank_sql_sentence = "Enter SQL to run.";
inline constexpr std::string_view sql_too_large_sentence = "SQL must be smaller than 2 MB.";
inline constexpr std::string_view no_session_sentence = "Connect to a PostgreSQL database first.";
inline constexpr std::string_view invalid_table_sentence = "Select a valid table from the database explorer.";
inline constexpr std::string_view page_timeout_sentence = "Loading the result page timed out.";
inline constexpr std::string_view metadata_unavailable_reason =
    "Table editing metadata is unavailable. Refresh the result or open the table again.";
inline constexpr std::string_view several_results_reason =
    "Run a single-table SELECT separately, or open a table, to edit its rows.";
inline constexpr std::string_view paging_unavailable_reason =
    "Server paging and sorting require one direct single-table SELECT containing the complete primary key, without "
    "functions, joins, complex ordering, or data-changing statements. End any active transaction, then execute that "
    "SELECT separately or open the table.";
inline constexpr std::string_view export_unavailable_reason =
    "Export all requires one read-only SELECT, VALUES or CTE executed separately. Mutating statements are never "
    "replayed for export.";
inline constexpr std::string_view failed_commit_sentence =
    "The transaction has failed and cannot be committed. Roll it back instead.";
// A COMMIT that the server answered with ROLLBACK: the failed transaction is gone already.
inline constexpr std::string_view commit_rolled_back_sentence =
    "The transaction had failed, so PostgreSQL rolled it back when asked to commit. Nothing was committed.";

// The text checks that come before any database work (once per request,
// before the text is scanned).
std::expected<void, AppError> check_sql_text(std::string_view text);

// "SELECT * FROM schema.table" with both names quoted, or the refusal.
std::expected<std::string, AppError> open_table_sql(std::string_view schema, std::string_view table);

// The run itself, on a text that passed `check_sql_text`; the caller holds
// the console's query mark. Every decision reads the one scanned text.
asio::awaitable<std::expected<grid::QueryResult, AppError>> run_query_core(DatabaseSession session,
                                                                          ConsoleSession console,
                                                                          sql_text::ScannedText scanned);

}  // namespace sorvel::database
