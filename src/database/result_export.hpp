#pragma once

// Running a result export on a console: the rows the interface sent, or all
// rows of a live result re-run in a read-only snapshot through the cursor
// sorvel_result_export, 128 rows per FETCH (or, for CSV of a query without
// parameters, one COPY ... TO STDOUT), raced against the cancel flag and a
// 30-minute deadline. The console is marked busy and holds the export's
// RunningExport slot for the whole run.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include <asio/awaitable.hpp>

#include "database/console_session.hpp"
#include "grid/export_request.hpp"

namespace sorvel::database {

inline constexpr std::chrono::minutes export_all_limit{30};
inline constexpr std::chrono::milliseconds export_cancel_poll{50};
inline constexpr std::size_t export_fetch_rows = 128;  // the first batch, and the smallest
inline constexpr std::size_t export_max_fetch_rows = 65'536;
inline constexpr std::chrono::milliseconds export_quick_fetch{250};
inline constexpr std::chrono::seconds export_slow_fetch{5};
inline constexpr std::string_view export_begin =
    "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL statement_timeout = '30s'; SET LOCAL lock_timeout = '5s'";
// A COPY is the whole export in one statement: the export's own deadline bounds it, not 30 s a request.
inline constexpr std::string_view export_copy_limit = "SET LOCAL statement_timeout = '1800s'";

inline constexpr std::string_view export_transaction_sentence =
    "Commit or roll back the active transaction before exporting all matching rows. Selected and loaded rows can still "
    "be exported.";
inline constexpr std::string_view export_timeout_sentence =
    "The result export exceeded 30 minutes. The destination was not changed.";
inline constexpr std::string_view export_reset_sentence =
    "The export session could not be reset. Reconnect before continuing. The destination was not changed.";
inline constexpr std::string_view export_columns_changed_sentence =
    "The original query now returns different columns. Execute it again before exporting.";

asio::awaitable<std::expected<grid::ExportSummary, AppError>> run_result_export(ConsoleSession console,
                                                                                         grid::ResultExportRequest request,
                                                                                         std::filesystem::path destination,
                                                                                         grid::ProgressSink progress);

}  // namespace sorvel::database
