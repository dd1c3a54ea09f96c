/*
 * Runs SQL text and gathers the answer as one display result: sinks push each row into a shared
 * collector while the request is in flight, and the statement results, known only afterwards,
 * close those rows into a DisplayRun. The entry points differ in what they send: a whole text, one
 * statement plus a search path read, or split statements after a preamble. Each returns an error
 * before closing the rows, so partial rows never get out.
 */
#include "database/display_query.hpp"

#include "postgres/typed_query.hpp"
#include <chrono>
#include <memory>

#include "common/text_rules.hpp"
#include "grid/display_rows.hpp"
#include "postgres/batch.hpp"

namespace sorvel::database {
namespace {

using Clock = std::chrono::steady_clock;

// Owned by the row sinks, which the driver may call after their caller left.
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

// One streamed row into the collector; `statement` tells the statements apart.
void collect_row(SinkState& state, const void* statement, const std::vector<postgres::Column>& columns,
                 const postgres::Row& row) {
    // Names are copied once per statement, not per row. Only a new identity refreshes them, so two
    // statements sharing one would both show the first one's names.
    if (statement != state.names_of) {
        state.names_of = statement;
        state.names = column_names(columns);
    }
    state.cells.clear();
    // A database null becomes nullopt, which keeps it apart from an empty text.
    for (const auto& value : row) state.cells.push_back(value ? grid::CellView(*value) : std::nullopt);
    state.rows.row(statement, state.names, state.cells);
}

// Collects each row into the display budget as it arrives.
postgres::RowSink display_sink(std::shared_ptr<SinkState> state) {
    return [state](const std::vector<postgres::Column>& columns, postgres::Row row) {
        // The column list's own buffer names the statement: it lives until the
        // request ends, so no later statement can share its address.
        const void* statement = columns.empty() ? static_cast<const void*>(&columns) : columns.data();
        collect_row(*state, statement, columns, row);
        return true;
    };
}

// The search path a read of `current_search_path_query` answered, when it did.
std::optional<std::string> search_path_of(const postgres::StepOutcome& read) {
    const auto& rows = read.result.rows;
    // A failed read, no row, no column and a null value all give nullopt, so the run itself still
    // succeeds.
    if (read.error || rows.empty() || rows[0].empty() || !rows[0][0]) return std::nullopt;
    return *rows[0][0];
}

// The statements' ends, in order, close the collected rows into the run.
DisplayRun finish_run(SinkState& state, std::span<const postgres::StatementResult> results, Clock::time_point started) {
    std::vector<grid::StatementEnd> ends;
    DisplayRun run;
    for (const auto& statement : results) {
        run.command_tags.push_back(statement.command_tag);
        // A statement that sent no rows never reached the sink, so its columns, tag and count can
        // only come from here.
        ends.push_back({column_names(statement.columns), statement.returns_rows, statement.command_tag,
                        statement.affected_rows});
    }
    // Includes the wait for the server and the transfer of rows, and in the batch forms also the
    // search path read.
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - started;
    run.result = state.rows.finish(ends, elapsed.count());
    return run;
}

}  // namespace

asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows(postgres::SharedConnection sql, std::string text) {
    const auto started = Clock::now();
    auto state = std::make_shared<SinkState>();
    auto outcome = co_await postgres::run_simple(std::move(sql), std::move(text), display_sink(state));
    if (outcome.error) co_return std::unexpected(std::move(*outcome.error));
    co_return finish_run(*state, outcome.results, started);
}

asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows_and_search_path(postgres::SharedConnection sql,
                                                                                        std::string statement) {
    const auto started = Clock::now();
    auto state = std::make_shared<SinkState>();
    std::vector<postgres::BatchStep> steps(2);
    steps[0].statement.sql = std::move(statement);
    steps[0].sink = display_sink(state);
    // Without this sync the two steps would share one implicit transaction, and an error in the
    // path read could roll the statement back.
    steps[0].sync_after = true;
    steps[1].statement.sql = std::string(postgres::current_search_path_query);
    auto outcomes = co_await postgres::run_batch(std::move(sql), std::move(steps));
    if (outcomes[0].error) co_return std::unexpected(std::move(*outcomes[0].error));
    auto run = finish_run(*state, std::span(&outcomes[0].result, 1), started);
    run.search_path = search_path_of(outcomes[1]);
    co_return run;
}

// `text` and `statements` are borrowed and read again after the await, to place an error, so both
// must outlive the whole operation.
asio::awaitable<std::expected<DisplayRun, AppError>> build_display_rows_each(
    postgres::SharedConnection sql, std::string_view text, std::span<const sql_text::StatementSpan> statements,
    std::vector<std::string> preamble, bool with_search_path) {
    const auto started = Clock::now();
    auto state = std::make_shared<SinkState>();
    // One address per statement names it for the collector.
    auto ids = std::make_shared<std::vector<char>>(statements.size());
    std::vector<postgres::BatchStep> steps;
    // Outcomes follow step order, preamble first: with 2 preamble steps and 3 statements, first is
    // 2, end is 5, outcomes[3] belongs to statements[1] and outcomes[5] to the path read.
    const std::size_t first = preamble.size();
    for (auto& statement : preamble) steps.push_back({{std::move(statement), {}, {}}, false, {}, false});
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const auto& bytes = statements[i].bytes;
        postgres::BatchStep step{{std::string(text.substr(bytes.begin, bytes.end - bytes.begin)), {}, {}}, false, {}, false};
        // Holding ids as well as the address into it keeps that address from being reused while a
        // late call may still come.
        step.sink = [state, ids, id = static_cast<const void*>(ids->data() + i)](
                        const std::vector<postgres::Column>& columns, postgres::Row row) {
            collect_row(*state, id, columns, row);
            return true;
        };
        steps.push_back(std::move(step));
    }
    const std::size_t end = steps.size();
    if (with_search_path) steps.push_back({{std::string(postgres::current_search_path_query), {}, {}}, false, {}, false});
    auto outcomes = co_await postgres::run_batch(std::move(sql), std::move(steps));
    std::vector<postgres::StatementResult> results;
    for (std::size_t i = 0; i < end; ++i) {
        if (outcomes[i].error) {
            AppError error = std::move(*outcomes[i].error);
            // The server counts the position within the statement it was sent.
            if (i >= first && error.position) {
                // Positions count characters, not bytes: with 10 characters before the statement,
                // a reported 3 becomes 13. A preamble error keeps its position as it came.
                const auto before = text.substr(0, statements[i - first].bytes.begin);
                error.position = *error.position + static_cast<std::uint32_t>(text::character_count(before));
            }
            co_return std::unexpected(std::move(error));
        }
        // Preamble results are left out to match the rows, as those steps have no sink.
        if (i >= first) results.push_back(std::move(outcomes[i].result));
    }
    auto run = finish_run(*state, results, started);
    if (with_search_path) run.search_path = search_path_of(outcomes[end]);
    co_return run;
}

}  // namespace sorvel::database
