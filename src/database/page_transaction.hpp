#pragma once

// The frame of every application read of a retained result's rows (another
// page, a restore, a refresh): the checks before it, then its own read-only
// snapshot transaction with a 60-second statement limit, the read under a
// 65-second deadline, the store's budget, COMMIT, and the new result retained.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "database/console_session.hpp"
#include "grid/page_loader.hpp"

namespace sorvel::database {

inline constexpr std::chrono::seconds page_read_limit{65};
inline constexpr std::string_view page_read_begin =
    "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL statement_timeout = '60s'";

// Refuses while the console holds submitted grid changes or its SQL session
// is not idle (`not_idle` names what would have run).
std::expected<void, AppError> check_idle_for_read(const ConsoleSession& console, const DatabaseSession& session,
                                                            std::string_view not_idle);

using PageRead = std::function<asio::awaitable<std::expected<grid::LoadedPage, AppError>>(postgres::SharedConnection)>;

struct PageReadOptions {
    std::string_view timeout_sentence;
    // A new page of a paging session replaces that session's earlier full copies.
    std::optional<std::string> replaced_page_token;
};

asio::awaitable<std::expected<grid::QueryResult, AppError>> read_in_snapshot(DatabaseSession session,
                                                                                       ConsoleSession console,
                                                                                       PageRead read,
                                                                                       PageReadOptions options);

}  // namespace sorvel::database
