#pragma once

// Reading one server-side page of a retained result: the table re-check,
// the count, the page within its memory limit, and the page's new snapshot.
// The caller holds a transaction open on the SQL session.

#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"
#include "grid/retained_results.hpp"
#include "grid/results.hpp"

namespace sorvel::grid {

inline constexpr std::string_view table_replaced_sentence = "The table was replaced. Open it again before paging.";
inline constexpr std::string_view table_children_sentence =
    "The table now has inheritance children. Open an individual child table before paging.";
inline constexpr std::string_view primary_key_changed_sentence =
    "The primary-key definition changed. Open the table again before paging.";
inline constexpr std::string_view table_changed_sentence =
    "The table or primary-key definition changed. Open it again before paging.";
inline constexpr std::string_view statement_changed_sentence =
    "The result now refers to a replaced table or column definition. Refresh it before editing.";
inline constexpr std::string_view invalid_offset_sentence = "Invalid page offset.";
inline constexpr std::string_view page_too_large_sentence =
    "This page exceeds the 32 MiB safe result limit. Choose a smaller page size.";
inline constexpr std::string_view page_keys_sentence =
    "This result no longer has unique primary-key identities. Open the table again.";
inline constexpr std::uint64_t page_budget_bytes = 33'554'432;  // 32 MiB

struct LoadedPage {
    QueryResult result;
    grid::RetainedResult retained;
};

asio::awaitable<std::expected<void, AppError>> recheck_result_table(postgres::SharedConnection sql,
                                                                              const grid::RetainedResult& result,
                                                                              std::string_view lock_mode);

asio::awaitable<std::expected<LoadedPage, AppError>> fetch_result_page(postgres::SharedConnection sql,
                                                                                grid::RetainedResult result,
                                                                                ResultPage request);

// The same with the result's recorded search path in force for the read.
asio::awaitable<std::expected<LoadedPage, AppError>> fetch_page_with_search_path(
    postgres::SharedConnection sql, grid::RetainedResult result, ResultPage request);
// The same where the caller already read the session's search path in this transaction (`previous`, put back
// after the read).
asio::awaitable<std::expected<LoadedPage, AppError>> fetch_page_with_search_path(
    postgres::SharedConnection sql, grid::RetainedResult result, ResultPage request, postgres::Value previous);
// The same for the first page of a result inspected in this very transaction: the statement's description took
// the table's lock for the transaction, so the table still matches what the inspection read and the re-check
// is left out.
asio::awaitable<std::expected<LoadedPage, AppError>> fetch_inspected_first_page(
    postgres::SharedConnection sql, grid::RetainedResult result, ResultPage request, postgres::Value previous);

}  // namespace sorvel::grid
