#include "database/display_query.hpp"

#include <chrono>
#include <memory>

#include "grid/display_rows.hpp"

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

}  // namespace

asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows(postgres::SharedConnection sql, std::string text) {
    const auto started = std::chrono::steady_clock::now();
    auto state = std::make_shared<SinkState>();
    postgres::RowSink sink = [state](const std::vector<postgres::Column>& columns, postgres::Row row) {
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
    auto outcome = co_await postgres::run_simple(std::move(sql), std::move(text), std::move(sink));
    if (outcome.error) co_return std::unexpected(std::move(*outcome.error));

    std::vector<grid::StatementEnd> ends;
    DisplayRun run;
    for (auto& statement : outcome.results) {
        run.command_tags.push_back(statement.command_tag);
        ends.push_back({column_names(statement.columns), statement.returns_rows, statement.command_tag,
                        statement.affected_rows});
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    run.result = state->rows.finish(ends, elapsed.count());
    co_return run;
}

}  // namespace sorvel::database
