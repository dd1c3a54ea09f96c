/*
 * Turns a paging request into a ResultPage by checking it against the retained result and laying
 * the new sort, filters, offset and limit over a copy of its current page. The first failed check
 * decides the refusal, and the retained result is left unchanged.
 */
#include "grid/page_request.hpp"

#include <set>

#include "grid/page_sql.hpp"

namespace sorvel::grid {

std::expected<ResultPage, std::string> validate_page_request(const RetainedResult& result, std::uint64_t offset,
                                                             std::uint32_t limit, std::span<const grid::GridSort> sort,
                                                             const std::optional<std::vector<grid::GridFilter>>& filters) {
    if (limit < 1 || limit > max_page_limit || offset > max_page_offset) {
        return std::unexpected(std::string(page_size_sentence));
    }
    const auto columns = result.column_details.size();
    std::set<std::uint64_t> seen;
    if (sort.size() > columns) return std::unexpected(std::string(sort_columns_sentence));
    for (const auto& entry : sort) {
        // insert reports false for a column already seen, so sorting by columns 2, 0, 2 is refused
        // at the third entry.
        if (entry.column >= columns || !seen.insert(entry.column).second) {
            return std::unexpected(std::string(sort_columns_sentence));
        }
    }
    if (!result.page) return std::unexpected(std::string(no_server_paging_sentence));
    ResultPage request = *result.page;
    request.sort.assign(sort.begin(), sort.end());
    if (filters) request.filters = *filters;
    request.offset = offset;
    request.limit = limit;
    // Built only as a check: the clause is discarded.
    if (auto clause = build_filter_clause(result.column_details, request.filters); !clause) {
        return std::unexpected(std::move(clause.error()));
    }
    return request;
}

}  // namespace sorvel::grid
