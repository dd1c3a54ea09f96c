#include "grid/paging_plan.hpp"

#include "grid/inspection.hpp"
#include "sql_text/select_statement.hpp"
#include "sql_text/table_binding.hpp"

namespace sorvel::grid {

asio::awaitable<std::expected<std::optional<PagingPlan>, postgres::AppError>> plan_paging(
    std::string text, postgres::SharedConnection sql) {
    using Outcome = std::expected<std::optional<PagingPlan>, postgres::AppError>;
    if (!sql_text::analyze_select_statement(text)) co_return Outcome{std::nullopt};
    auto described = co_await postgres::describe(sql, text);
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
    auto tokens = sql_text::tokenize_sql(text);
    if (!tokens) co_return Outcome{std::nullopt};
    auto sort = sql_text::statement_sort_order(*tokens, plan.retained.column_names, table_names);
    if (!sort) co_return Outcome{std::nullopt};
    plan.sort = std::move(*sort);
    auto bound = sql_text::bind_pageable_table(text, plan.retained.table_ref);
    if (!bound) co_return std::unexpected(postgres::app_error_from_message(bound.error()));
    plan.retained.bound_sql = std::move(*bound);
    co_return Outcome{std::move(plan)};
}

}  // namespace sorvel::grid
