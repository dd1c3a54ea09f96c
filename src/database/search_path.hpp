#pragma once

// The console schema: PostgreSQL's search_path set for the rest of the
// connection on both of a console's sessions, answered with the schemas now
// in effect on the SQL session.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "database/console_session.hpp"

namespace sorvel::database {

inline constexpr std::size_t max_search_path_bytes = 8'192;
inline constexpr std::chrono::seconds search_path_limit{15};
inline constexpr std::string_view invalid_search_path_sentence = "Select a valid PostgreSQL search path.";
inline constexpr std::string_view search_path_transaction_sentence =
    "Commit or roll back the active transaction before changing the console schema.";
inline constexpr std::string_view search_path_timeout_sentence = "Changing the console schema timed out.";

// Nothing (null, the server's reset value) or a text of at most 8,192 bytes without a zero byte.
std::expected<void, AppError> check_search_path(const std::optional<std::string>& search_path);

asio::awaitable<std::expected<std::vector<std::string>, AppError>> set_console_search_path(
    ConsoleSession console, std::optional<std::string> search_path);

}  // namespace sorvel::database
