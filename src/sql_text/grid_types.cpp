#include "sql_text/grid_types.hpp"

namespace sorvel::sql_text {

std::string_view sort_direction_name(SortDirection direction) {
    return direction == SortDirection::desc ? "desc" : "asc";
}

std::string_view filter_operator_name(GridFilterOperator op) {
    switch (op) {
        case GridFilterOperator::eq: return "eq";
        case GridFilterOperator::neq: return "neq";
        case GridFilterOperator::contains: return "contains";
        case GridFilterOperator::gt: return "gt";
        case GridFilterOperator::gte: return "gte";
        case GridFilterOperator::lt: return "lt";
        case GridFilterOperator::lte: return "lte";
        case GridFilterOperator::between: return "between";
        case GridFilterOperator::is_null: return "isNull";
        case GridFilterOperator::is_not_null: return "isNotNull";
    }
    return "eq";
}

}  // namespace sorvel::sql_text
