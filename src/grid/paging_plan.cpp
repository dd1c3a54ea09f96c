#include "grid/paging_plan.hpp"

#include "grid/inspection.hpp"
#include "grid/select_statement.hpp"
#include "grid/table_binding.hpp"

namespace sorvel::grid {

asio::awaitable<std::expected<std::optional<PagingPlan>, database::AppError>> plan_paging(
    std::string text, database::SharedConnection sql) {
    using Outcome = std::expected<std::optional<PagingPlan>, database::AppError>;
    if (!analyze_select_statement(text)) co_return Outcome{std::nullopt};
    auto described = co_await database::describe(sql, text);
    if (!described) co_return std::unexpected(described.error());

    StatementResult description;
    for (const auto& column : described->columns) description.columns.push_back({column.name, column.type});
    auto inspected = co_await inspect_editability(text, sql, description);
    if (!inspected) co_return std::unexpected(inspected.error());
    if (!*inspected) co_return Outcome{std::nullopt};

    PagingPlan plan;
    plan.retained = std::move(**inspected);
    std::vector<std::string> table_names;
    for (const auto& detail : plan.retained.column_details) table_names.push_back(detail.name);
    auto tokens = tokenize_sql(text);
    if (!tokens) co_return Outcome{std::nullopt};
    auto sort = statement_sort_order(*tokens, plan.retained.column_names, table_names);
    if (!sort) co_return Outcome{std::nullopt};
    plan.sort = std::move(*sort);
    auto bound = bind_pageable_table(text, plan.retained.table_ref);
    if (!bound) co_return std::unexpected(database::app_error_from_message(bound.error()));
    plan.retained.bound_sql = std::move(*bound);
    co_return Outcome{std::move(plan)};
}

}  // namespace sorvel::grid
