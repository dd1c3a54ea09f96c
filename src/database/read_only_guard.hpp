#pragma once

// The application's own guard for read-only data sources: decides from the
// text alone whether SQL may be sent at all. Role privileges on the server
// stay the real permission boundary.

#include <string_view>

#include "model/app_error_form.hpp"
#include "grid/results.hpp"
#include "sql_text/scanner.hpp"

namespace sorvel::database {

enum class ReadOnlyClass {
    plain_reads,        // run unchanged
    transaction_start,  // send "BEGIN READ ONLY" instead
    transaction_end,    // run unchanged
    refused,            // answer `read_only_refusal`
};

inline constexpr std::string_view read_only_message = "This connection is read only.";
inline constexpr std::string_view read_only_code = "25006";
inline constexpr std::string_view read_only_detail =
    "Sorvel blocks SQL writes, transaction-mode changes, row edits and restores for this data source.";
inline constexpr std::string_view read_only_hint =
    "Use a writable data source for changes. PostgreSQL role privileges remain the database-wide permission "
    "boundary.";

inline constexpr std::string_view read_only_paged_reason =
    "This data source is configured as read only. Sorting, filtering and paging remain available.";
inline constexpr std::string_view read_only_reason = "This data source is configured as read only.";

ReadOnlyClass classify_statements(const sql_text::ScannedText& scanned);

// The one refusal of everything a read-only data source blocks.
AppError read_only_refusal();

// Marks every statement of a read-only session's result as not editable.
void mark_results_read_only(grid::QueryResult& result);

}  // namespace sorvel::database
