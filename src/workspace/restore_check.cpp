/*
 * Decides whether a saved grid page's recipe may be run again, by a chain of checks that stops at
 * the first failure and answers each with the same sentence.
 */
#include "workspace/restore_check.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "grid/grid_types.hpp"
#include "sql_text/select_statement.hpp"

namespace sorvel::workspace {
namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_pageable_select(const std::string& sql) {
    return sql_text::analyze_select_statement(sql_text::scan_sql(sql));
}

bool restorable(const model::GridRestoreSpec& spec) {
    // Both texts pass the size check before either is scanned, so the SQL scanner gets at most
    // 2,000,000 bytes a time.
    for (const std::string* sql : {&spec.sql, &spec.bound_sql}) {
        if (sql->size() > max_restore_sql_bytes || has_nul(*sql)) return false;
    }
    if (!is_pageable_select(spec.sql) || !is_pageable_select(spec.bound_sql)) return false;
    if (spec.search_path.empty() || spec.search_path.size() > max_restore_search_path_bytes ||
        has_nul(spec.search_path)) {
        return false;
    }
    // Bounds are inclusive: a limit of 5000 passes, 0 and 5001 do not. The two grid checks below
    // report a problem by a true result.
    if (spec.offset > max_restore_offset || spec.limit < 1 || spec.limit > max_restore_limit) return false;
    if (spec.filters.size() > max_restore_filters || grid::check_restore_names(spec.filters)) return false;
    return spec.sort.size() <= max_restore_sorts && !grid::check_restore_columns(spec.sort);
}

}  // namespace

std::expected<void, std::string> check_pinned_result_restorable(const model::GridRestoreSpec& spec) {
    if (!restorable(spec)) return std::unexpected(std::string(restore_unsafe));
    return {};
}

}  // namespace sorvel::workspace
