#include "workspace/restore_check.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "sql_text/select_statement.hpp"

namespace sorvel::workspace {
namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_column(std::string_view s) { return !s.empty() && s.size() <= max_restore_column_bytes && !has_nul(s); }

bool is_value(const std::optional<std::string>& value) {
    return !value || (value->size() <= max_restore_value_bytes && !has_nul(*value));
}

bool is_pageable_select(std::string_view sql) { return sql_text::analyze_select_statement(sql); }

bool filter_is_valid(const model::GridRestoreFilter& filter) {
    using Op = model::GridFilterOperator;
    if (!is_column(filter.column) || !is_value(filter.value) || !is_value(filter.upper)) return false;
    switch (filter.operator_) {
        case Op::is_null:
        case Op::is_not_null: return !filter.value && !filter.upper;
        case Op::between: return filter.value && filter.upper;
        default: return filter.value && !filter.upper;
    }
}

bool sorts_are_valid(const std::vector<model::GridRestoreSort>& sorts) {
    std::set<std::string_view> seen;
    for (const auto& sort : sorts) {
        if (!is_column(sort.column) || !seen.insert(sort.column).second) return false;
    }
    return true;
}

bool restorable(const model::GridRestoreSpec& spec) {
    for (const std::string* sql : {&spec.sql, &spec.bound_sql}) {
        if (sql->size() > max_restore_sql_bytes || has_nul(*sql)) return false;
    }
    if (!is_pageable_select(spec.sql) || !is_pageable_select(spec.bound_sql)) return false;
    if (spec.search_path.empty() || spec.search_path.size() > max_restore_search_path_bytes ||
        has_nul(spec.search_path)) {
        return false;
    }
    if (spec.offset > max_restore_offset || spec.limit < 1 || spec.limit > max_restore_limit) return false;
    if (spec.filters.size() > max_restore_filters ||
        !std::all_of(spec.filters.begin(), spec.filters.end(), filter_is_valid)) {
        return false;
    }
    return spec.sort.size() <= max_restore_sorts && sorts_are_valid(spec.sort);
}

}  // namespace

std::expected<void, std::string> check_pinned_result_restorable(const model::GridRestoreSpec& spec) {
    if (!restorable(spec)) return std::unexpected(std::string(restore_unsafe));
    return {};
}

}  // namespace sorvel::workspace
