#pragma once

// A statement's own ORDER BY translated into output column positions, as
// the paging plan needs it; anything that is not a list of columns with a
// direction makes the statement not pageable.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {

struct SortEntry {
    std::size_t column = 0;
    bool descending = false;
};

// The sort list, or nothing when the ordering cannot be paged on the server.
std::optional<std::vector<SortEntry>> statement_sort_order(const Tokens& tokens,
                                                           std::span<const std::string> output_names,
                                                           std::span<const std::string> table_names);

}  // namespace sorvel::sql_text
