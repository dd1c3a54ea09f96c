#pragma once

// Checking SQL a model wrote without running it: the console's Control session
// prepares it inside a READ ONLY transaction with short server limits, then the
// transaction is rolled back and the statement deallocated, also when the
// caller gives up (then in the background, before the console's mark clears).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "database/console_session.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::database {

inline constexpr std::size_t max_checked_sql_bytes = 32'000;
inline constexpr std::size_t max_checked_search_path_names = 128;
inline constexpr std::size_t max_checked_schema_name_bytes = 1'024;
inline constexpr std::chrono::seconds sql_check_step_limit{15};

inline constexpr std::string_view sql_check_begin =
    "BEGIN READ ONLY; SET LOCAL statement_timeout = '3s'; SET LOCAL lock_timeout = '2s'";
inline constexpr std::string_view sql_check_prefix = "PREPARE sorvel_assistant_check AS ";
inline constexpr std::string_view sql_check_deallocate = "DEALLOCATE sorvel_assistant_check";

inline constexpr std::string_view sql_check_refused = "Choose a smaller query and a valid schema context.";
inline constexpr std::string_view assistant_connection_changed =
    "The database connection changed. Reopen the query assistant.";
inline constexpr std::string_view sql_check_timed_out = "Checking generated SQL timed out. Try again.";
inline constexpr std::string_view sql_check_rollback_timed_out = "Finishing SQL validation timed out.";
inline constexpr std::string_view sql_check_cleanup_timed_out = "Cleaning up SQL validation timed out.";

// The size, blank and NUL rules on the statement and the search path.
std::expected<void, AppError> check_sql_check_input(std::string_view sql,
                                                              const std::vector<std::string>& search_path);

// Each name quoted, joined with ", "; no names give the empty text.
std::string sql_check_search_path(const std::vector<std::string>& search_path);

// A position the server reported in the PREPARE text, moved into the model's SQL;
// nothing when it falls inside the prefix or past the SQL's end.
std::optional<std::uint32_t> position_in_checked_sql(std::uint32_t prepare_position, std::string_view sql);

// Prepares `sql` on the Control session of `console`, which must be connected to `connection_id`.
asio::awaitable<std::expected<void, AppError>> check_generated_sql(std::string connection_id,
                                                                            ConsoleSession console,
                                                                            std::vector<std::string> search_path,
                                                                            std::string sql);

// The query builder's sentence for a failed check; code, detail, hint and position stay.
AppError describe_sql_check_error(AppError error);

}  // namespace sorvel::database
