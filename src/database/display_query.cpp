#include "database/display_query.hpp"

#include <chrono>
#include <memory>

#include "grid/display_rows.hpp"
#include "postgres/batch.hpp"

namespace sorvel::database {
namespace {

// Owned by the row sink, which the driver may call after its caller left.
struct SinkState {
    grid::DisplayRowCollector rows;
    const void* names_of = nullptr;
    std::vector<std::string> names;
    std::vector<grid::CellView> cells;
};

std::vector<std::string> column_names(const std::vector<postgres::Column>& columns) {
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const auto& column : columns) names.push_back(column.name);
    return names;
}

// Collects each row into the display budget as it arrives.
postgres::RowSink display_sink(std::shared_ptr<SinkState> state) {
    return [state](const std::vector<postgres::Column>& columns, postgres::Row row) {
        // The column list's own buffer names the statement: it lives until the
        // request ends, so no later statement can share its address.
        const void* statement = columns.empty() ? static_cast<const void*>(&columns) : columns.data();
        if (statement != state->names_of) {
            state->names_of = statement;
            state->names = column_names(columns);
        }
        state->cells.clear();
        for (const auto& value : row) {
            state->cells.push_back(value ? grid::CellView(*value) : std::nullopt);
        }
        state->rows.row(statement, state->names, state->cells);
        return true;
    };
}

DisplayRun finish_run(SinkState& state, const std::vector<postgres::StatementResult>& statements,
                      std::chrono::steady_clock::time_point started) {
    std::vector<grid::StatementEnd> ends;
    DisplayRun run;
    for (const auto& statement : statements) {
        run.command_tags.push_back(statement.command_tag);
        ends.push_back({column_names(statement.columns), statement.returns_rows, statement.command_tag,
                        statement.affected_rows});
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    run.result = state.rows.finish(ends, elapsed.count());
    return run;
}

}  // namespace

asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows(postgres::SharedConnection sql, std::string text) {
    const auto started = std::chrono::steady_clock::now();
    auto state = std::make_shared<SinkState>();
    auto outcome = co_await postgres::run_simple(std::move(sql), std::move(text), display_sink(state));
    if (outcome.error) co_return std::unexpected(std::move(*outcome.error));
    co_return finish_run(*state, outcome.results, started);
}

asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows_and_search_path(postgres::SharedConnection sql,
                                                                                        std::string statement) {
    const auto started = std::chrono::steady_clock::now();
    auto state = std::make_shared<SinkState>();
    std::vector<postgres::BatchStep> steps(2);
    steps[0].statement.sql = std::move(statement);
    steps[0].sink = display_sink(state);
    steps[0].sync_after = true;
    steps[1].statement.sql = "SELECT pg_catalog.current_setting('search_path')";
    auto outcomes = co_await postgres::run_batch(std::move(sql), std::move(steps));
    if (outcomes[0].error) co_return std::unexpected(std::move(*outcomes[0].error));
    auto run = finish_run(*state, {outcomes[0].result}, started);
    const auto& path = outcomes[1].result.rows;
    if (!outcomes[1].error && !path.empty() && !path[0].empty() && path[0][0]) run.search_path = *path[0][0];
    co_return run;
}

}  // namespace sorvel::database
