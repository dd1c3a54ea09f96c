#pragma once

// The result commands of a console's retained results: another page of a
// paged result, its description and restore, and the refresh of a result.
// Each takes the console's query mark for its whole run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "database/console_session.hpp"
#include "grid/page_loader.hpp"
#include "model/grid_restore.hpp"

namespace sorvel::database {

inline constexpr std::string_view page_transaction_sentence =
    "Commit or roll back the active transaction before sorting or paging this result.";
inline constexpr std::string_view restore_transaction_sentence =
    "Commit or roll back the active transaction before restoring a result.";
inline constexpr std::string_view refresh_transaction_sentence =
    "Commit or roll back the active transaction before refreshing this result.";
inline constexpr std::string_view restore_timeout_sentence = "Restoring the result timed out.";
inline constexpr std::string_view refresh_timeout_sentence = "Refreshing the result timed out.";
inline constexpr std::string_view unsupported_restore_sentence =
    "The saved result no longer identifies a supported table. Run its original query again.";
inline constexpr std::string_view restore_binding_sentence =
    "The saved result query does not match its original table reference.";
inline constexpr std::string_view restore_resolution_sentence =
    "The original query now resolves to a different table or column. Verify it before restoring the result.";
inline constexpr std::string_view refreshed_missing_sentence = "PostgreSQL did not return the refreshed table.";
inline constexpr std::string_view refreshed_unsafe_sentence =
    "The refreshed result no longer has safe unique row identities or exceeds the 32 MiB limit.";
inline constexpr std::uint64_t refreshed_cells_limit_bytes = 33'554'432;  // 32 MiB

asio::awaitable<std::expected<grid::QueryResult, AppError>> load_grid_page(
    ConsoleSession console, std::string token, std::uint64_t offset, std::uint32_t limit, std::vector<grid::GridSort> sort,
    std::optional<std::vector<grid::GridFilter>> filters);

std::expected<model::GridRestoreSpec, AppError> describe_grid_result(const ConsoleSession& console,
                                                                               std::string_view result_id);

asio::awaitable<std::expected<grid::QueryResult, AppError>> restore_grid_result(ConsoleSession console,
                                                                                         model::GridRestoreSpec spec);

asio::awaitable<std::expected<grid::QueryResult, AppError>> refresh_grid_result(ConsoleSession console,
                                                                                         std::string result_id);

// Runs a non-paged editable result's statement again (bound form when
// recorded) after the table re-check; the caller holds a transaction open.
asio::awaitable<std::expected<grid::LoadedPage, AppError>> refresh_editable_result(postgres::SharedConnection sql,
                                                                                            grid::RetainedResult result);

// A paged result's same page again, or a non-paged result's statement, each
// with the result's recorded search path in force for the read.
asio::awaitable<std::expected<grid::LoadedPage, AppError>> reread_result(postgres::SharedConnection sql,
                                                                                  grid::RetainedResult result);

}  // namespace sorvel::database
