#pragma once

// Before a plain single-table SELECT runs in the paging form: the result it
// will have (editable, bound to its schema-qualified table) and its own
// ORDER BY as output column positions, found without executing it.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"
#include "grid/retained_results.hpp"
#include "sql_text/scanner.hpp"
#include "sql_text/sort_order.hpp"

namespace sorvel::grid {

struct PagingPlan {
    grid::RetainedResult retained;
    std::vector<sql_text::SortEntry> sort;
};

// Failed, not pageable (nothing), or the plan.
asio::awaitable<std::expected<std::optional<PagingPlan>, AppError>> plan_paging(
    const sql_text::ScannedText& scanned, postgres::SharedConnection sql);
// The same with the statement's description already read in this transaction.
asio::awaitable<std::expected<std::optional<PagingPlan>, AppError>> plan_paging(
    const sql_text::ScannedText& scanned, postgres::SharedConnection sql, postgres::Description described);

}  // namespace sorvel::grid
