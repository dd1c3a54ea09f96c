#pragma once

// Before a plain single-table SELECT runs in the paging form: the result it
// will have (editable, bound to its schema-qualified table) and its own
// ORDER BY as output column positions, found without executing it.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "database/app_error.hpp"
#include "database/connection.hpp"
#include "database/retained_results.hpp"
#include "grid/sort_order.hpp"

namespace sorvel::grid {

struct PagingPlan {
    database::RetainedResult retained;
    std::vector<SortEntry> sort;
};

// Failed, not pageable (nothing), or the plan.
asio::awaitable<std::expected<std::optional<PagingPlan>, database::AppError>> plan_paging(
    std::string text, database::SharedConnection sql);

}  // namespace sorvel::grid
