/*
 * Decides whether a statement can be paged and in which order, ending in an error, an empty
 * optional for "not pageable", or a plan. The shorter overload fetches the description and passes
 * it to the longer one, which has the result inspected and then reads the statement's own sort
 * order against the columns found.
 */
#include "grid/paging_plan.hpp"

#include "grid/inspection.hpp"
#include "sql_text/select_statement.hpp"

namespace sorvel::grid {

asio::awaitable<std::expected<std::optional<PagingPlan>, AppError>> plan_paging(
    const sql_text::ScannedText& scanned, postgres::SharedConnection sql) {
    using Outcome = std::expected<std::optional<PagingPlan>, AppError>;
    // Tested first so that other statements cost no describe call.
    if (!sql_text::analyze_select_statement(scanned)) co_return Outcome{std::nullopt};
    auto described = co_await postgres::describe(sql, scanned.text);
    if (!described) co_return std::unexpected(described.error());
    co_return co_await plan_paging(scanned, sql, std::move(*described));
}

asio::awaitable<std::expected<std::optional<PagingPlan>, AppError>> plan_paging(
    const sql_text::ScannedText& scanned, postgres::SharedConnection sql, postgres::Description described) {
    using Outcome = std::expected<std::optional<PagingPlan>, AppError>;
    if (!sql_text::analyze_select_statement(scanned)) co_return Outcome{std::nullopt};
    StatementResult description;
    // The columns must be copied before described is moved away below.
    for (const auto& column : described.columns) description.columns.push_back({column.name, column.type});
    // The inspection works from the same description: the statement is not prepared a second time.
    std::optional<postgres::Description> known(std::move(described));
    auto inspected = co_await inspect_editability(scanned, sql, description, std::move(known));
    if (!inspected) co_return std::unexpected(inspected.error());
    if (!*inspected) co_return Outcome{std::nullopt};

    PagingPlan plan;
    plan.retained = std::move(**inspected);
    std::vector<std::string> table_names;
    for (const auto& detail : plan.retained.column_details) table_names.push_back(detail.name);
    // Needs plan.retained filled already, since both name lists come from it. An unreadable order
    // makes the statement not pageable, not failed.
    auto sort = sql_text::statement_sort_order(*scanned.tokens, plan.retained.column_names, table_names);
    if (!sort) co_return Outcome{std::nullopt};
    plan.sort = std::move(*sort);  // the inspection bound the statement to its table already
    co_return Outcome{std::move(plan)};
}

}  // namespace sorvel::grid
