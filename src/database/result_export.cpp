#include "database/result_export.hpp"

#include "database/control_steps.hpp"
#include <algorithm>
#include <chrono>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/deadline.hpp"
#include "common/text_rules.hpp"
#include "database/backend_state.hpp"
#include "grid/page_loader.hpp"
#include "grid/page_sql.hpp"
#include "sql_text/quote_identifier.hpp"

namespace sorvel::database {
namespace {

using Summary = std::expected<grid::ExportSummary, AppError>;
using Source = std::variant<grid::RetainedResult, sql_text::ExportRecipe>;


// A flag looked at every 50 ms: the branch of a race that wins once it is set (a cancel, a failed write).
asio::awaitable<void> wait_for_cancel(grid::CancelFlag flag) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::error_code waited;
    while (!flag->load(std::memory_order_acquire)) {
        timer.expires_after(export_cancel_poll);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    }
}

// A paging session's rows as the grid orders and filters them, without LIMIT and OFFSET.
asio::awaitable<std::expected<sql_text::ExportRecipe, AppError>> paging_recipe(postgres::SharedConnection sql,
                                                                               grid::RetainedResult result) {
    if (auto set = co_await set_search_path_locally(sql, result.search_path); !set) co_return std::unexpected(set.error());
    if (auto checked = co_await grid::recheck_result_table(sql, result, "ACCESS SHARE"); !checked) {
        co_return std::unexpected(checked.error());
    }
    auto built = grid::build_page_sql(result, *result.page);
    if (!built) co_return sentence(built.error());
    sql_text::ExportRecipe recipe;
    recipe.query = std::move(built->export_query);
    recipe.search_path = std::move(built->search_path);
    recipe.column_names = std::move(built->column_labels);
    recipe.parameters = std::move(built->parameters);
    co_return recipe;
}

// The statement as first run, wrapped so that every column arrives in its text form.
std::string wrapped_statement(std::string_view sql, std::size_t columns) {
    std::string statement(text::trim(sql));  // white space as the scanner sees it
    while (!statement.empty() && statement.back() == ';') statement.pop_back();
    std::string aliases;
    for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0) aliases += ", ";
        aliases += sql_text::quote_identifier("__sorvel_" + std::to_string(i));
    }
    return "SELECT " + grid::build_plain_columns(columns) + " FROM (" + statement + "\n) AS sorvel_source(" + aliases + ")";
}

// Batches grow while fetches are quick, so that round trips stop dominating a long export, and shrink again
// when a fetch gets slow; each stays far from the 30-second statement limit. Rows stream to the file one by
// one, so a batch holds no rows in memory.
std::size_t next_fetch_size(std::size_t batch, std::chrono::steady_clock::duration elapsed) {
    if (elapsed > export_slow_fetch) return std::max(export_fetch_rows, batch / 2);
    if (elapsed < export_quick_fetch) return std::min(batch * 2, export_max_fetch_rows);
    return batch;
}

struct AllRows {
    Source source;
    std::filesystem::path destination;
    grid::ExportFormat format;
    std::string export_id;
    grid::CancelFlag cancel;
    grid::ProgressSink progress;
};

using SharedWriter = std::shared_ptr<grid::ExportWriter>;

// What the rows of one FETCH did to the writer, filled in by the row sink on the connection's driver.
struct FetchTally {
    std::size_t rows = 0;
    std::optional<std::string> failure;
};

// One FETCH whose rows go to the file as they arrive; the sink owns the writer for as long as the
// driver may call it, so a dropped export still finds it (and the file goes when the last owner does).
asio::awaitable<std::expected<std::shared_ptr<FetchTally>, AppError>> fetch_into(postgres::SharedConnection sql, SharedWriter writer,
                                                                                 std::size_t batch) {
    auto tally = std::make_shared<FetchTally>();
    postgres::RowSink sink = [writer, tally](const std::vector<postgres::Column>&, postgres::Row row) {
        if (tally->failure) return false;
        tally->rows += 1;
        if (auto written = writer->write_text_row(row); !written) {
            tally->failure = std::move(written.error());
            return false;
        }
        return true;
    };
    std::string fetch = "FETCH FORWARD " + std::to_string(batch) + " FROM sorvel_result_export";
    auto outcome = co_await postgres::run_simple(sql, std::move(fetch), std::move(sink));
    if (outcome.error) co_return std::unexpected(std::move(*outcome.error));
    co_return tally;
}

// The rows as the server's own CSV, at COPY's pace. COPY takes no parameters, so only a query without any
// comes here; its CSV differs from the writer's only in line ends and a lone `\.` (the writer mends both).
// A write that fails stops the wait at once: the export's failure then cancels the COPY on the server.
asio::awaitable<std::expected<SharedWriter, AppError>> copy_into(postgres::SharedConnection sql, SharedWriter writer, std::string query) {
    if (auto lifted = co_await run_control(sql, export_copy_limit); !lifted) co_return std::unexpected(lifted.error());
    auto failure = std::make_shared<std::optional<std::string>>();
    auto failed = std::make_shared<std::atomic<bool>>(false);
    postgres::CopySink sink = [writer, failure, failed](std::string_view record) {
        if (auto written = writer->write_copied_csv_row(record); !written) {
            *failure = std::move(written.error());
            failed->store(true, std::memory_order_release);
            return false;
        }
        return true;
    };
    // The line break keeps a trailing line comment of the query from swallowing the rest.
    postgres::Statement copy{"COPY (" + query + "\n) TO STDOUT WITH (FORMAT csv)", {}, {}};
    using namespace asio::experimental::awaitable_operators;
    auto raced = co_await (postgres::run_copy_out(sql, std::move(copy), std::move(sink)) || wait_for_cancel(failed));
    if (failed->load(std::memory_order_acquire)) co_return sentence(**failure);
    auto& outcome = std::get<0>(raced);
    if (outcome.error) co_return std::unexpected(std::move(*outcome.error));
    co_return writer;
}

asio::awaitable<std::expected<SharedWriter, AppError>> export_all_rows(postgres::SharedConnection sql, AllRows job) {
    sql_text::ExportRecipe recipe;
    if (auto* paged = std::get_if<grid::RetainedResult>(&job.source)) {
        auto built = co_await paging_recipe(sql, std::move(*paged));
        if (!built) co_return std::unexpected(built.error());
        recipe = std::move(*built);
    } else {
        recipe = std::move(std::get<sql_text::ExportRecipe>(job.source));
    }
    auto created = grid::ExportWriter::create(job.destination, recipe.column_names, job.format, job.export_id, job.cancel, job.progress);
    if (!created) co_return sentence(created.error());
    auto writer = std::make_shared<grid::ExportWriter>(std::move(*created));
    if (auto set = co_await set_search_path_locally(sql, recipe.search_path); !set) co_return std::unexpected(set.error());
    std::string query = recipe.query;
    if (recipe.first_run_sql) {
        auto described = co_await postgres::describe(sql, *recipe.first_run_sql);
        if (!described) co_return std::unexpected(described.error());
        bool same = described->columns.size() == recipe.column_names.size();
        for (std::size_t i = 0; same && i < recipe.column_names.size(); ++i) same = described->columns[i].name == recipe.column_names[i];
        if (!same) co_return sentence(export_columns_changed_sentence);
        query = wrapped_statement(*recipe.first_run_sql, recipe.column_names.size());
    }
    if (job.format == grid::ExportFormat::csv && recipe.parameters.empty() && !recipe.column_names.empty()) {
        co_return co_await copy_into(sql, std::move(writer), std::move(query));
    }
    postgres::Statement declare{"DECLARE sorvel_result_export NO SCROLL CURSOR FOR " + query, {}, {}};
    for (auto& parameter : recipe.parameters) declare.parameters.push_back(std::move(parameter));
    if (auto declared = co_await postgres::query(sql, std::move(declare)); !declared) co_return std::unexpected(declared.error());
    std::size_t batch = export_fetch_rows;
    for (;;) {
        if (job.cancel->load(std::memory_order_acquire)) co_return sentence(grid::export_canceled_sentence);
        const auto started = std::chrono::steady_clock::now();
        auto fetched = co_await fetch_into(sql, writer, batch);
        if (!fetched) co_return std::unexpected(fetched.error());
        if ((*fetched)->failure) co_return sentence(*(*fetched)->failure);
        if ((*fetched)->rows < batch) break;
        batch = next_fetch_size(batch, std::chrono::steady_clock::now() - started);
    }
    if (auto closed = co_await run_control(sql, "CLOSE sorvel_result_export"); !closed) co_return std::unexpected(closed.error());
    co_return writer;
}

// Ends a console's abandoned export transaction in the background and only then the console's busy mark.
asio::awaitable<void> abandoned_export_cleanup(DatabaseSession session, ConsoleSession console, ConsoleOperationGuard mark) {
    (void)co_await cancel_backend(session);
    auto rolled = co_await with_deadline(run_control(session.sql, "ROLLBACK"), control_statement_limit);
    if (!rolled || !*rolled) (void)clear_database_session(console, false);
    mark.release();
}

// Armed from just before BEGIN until the export's own ROLLBACK: an export that ends while it is armed leaves the
// transaction to the background clean-up, which keeps the console busy until it is done.
class ExportTransaction {
public:
    ExportTransaction(asio::any_io_executor executor, DatabaseSession session, ConsoleSession console, ConsoleOperationGuard mark)
        : executor_(std::move(executor)), session_(std::move(session)), console_(std::move(console)), mark_(std::move(mark)) {}
    ExportTransaction(const ExportTransaction&) = delete;
    ExportTransaction& operator=(const ExportTransaction&) = delete;
    ~ExportTransaction() {
        if (!mark_) return;
        asio::co_spawn(executor_, abandoned_export_cleanup(std::move(session_), std::move(console_), std::move(*mark_)), asio::detached);
    }
    ConsoleOperationGuard disarm() {
        auto mark = std::move(*mark_);
        mark_.reset();
        return mark;
    }

private:
    asio::any_io_executor executor_;
    DatabaseSession session_;
    ConsoleSession console_;
    std::optional<ConsoleOperationGuard> mark_;
};

asio::awaitable<Summary> finished(grid::ExportWriter writer) {
    auto summary = std::move(writer).finish();
    if (!summary) co_return sentence(summary.error());
    co_return std::move(*summary);
}

asio::awaitable<Summary> export_sent_rows(grid::ResultExportRequest request, std::filesystem::path destination,
                                          grid::CancelFlag cancel, grid::ProgressSink progress) {
    auto writer = grid::ExportWriter::create(std::move(destination), *request.columns, request.format, request.export_id,
                                             std::move(cancel), std::move(progress));
    if (!writer) co_return sentence(writer.error());
    for (const auto& row : *request.rows) {
        if (auto written = writer->write_row(nlohmann::json(row)); !written) co_return sentence(written.error());
    }
    co_return co_await finished(std::move(*writer));
}

}  // namespace

asio::awaitable<Summary> run_result_export(ConsoleSession console, grid::ResultExportRequest request, std::filesystem::path destination,
                                           grid::ProgressSink progress) {
    if (auto valid = grid::validate_result_export_request(request); !valid) co_return sentence(valid.error());
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const bool all = request.scope == grid::ExportScope::all;
    auto mark = begin_console_operation(console, all ? ConsoleOperation::query : ConsoleOperation::transaction);
    if (!mark) co_return std::unexpected(std::move(mark.error()));

    std::optional<Source> source;
    {
        auto locked = lock_console_session(console);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        auto& state = **locked;
        if (all) {
            if (auto idle = grid::check_no_pending_grid_changes(state.results); !idle) co_return sentence(idle.error());
            if (auto paged = grid::find_paging_session(state.results, *request.token)) {
                source.emplace(std::move(*paged));
            } else if (auto recipe = grid::find_export_recipe(state.results, *request.token)) {
                source.emplace(std::move(*recipe));
            } else {
                co_return sentence(recipe.error());
            }
        }
        state.running_export = RunningExport{request.export_id, cancel, {}};
    }
    if (!all) co_return co_await export_sent_rows(std::move(request), std::move(destination), cancel, std::move(progress));

    auto session = *mark->snapshot();
    auto backend = read_backend_state(session);
    if (!backend) co_return std::unexpected(backend.error());
    if (*backend != BackendState::idle) co_return sentence(export_transaction_sentence);

    ExportTransaction transaction(co_await asio::this_coro::executor, session, console, std::move(*mark));
    if (auto began = co_await run_control(session.sql, export_begin); !began) co_return std::unexpected(began.error());

    using namespace asio::experimental::awaitable_operators;
    AllRows job{std::move(*source), std::move(destination), request.format, request.export_id, cancel, std::move(progress)};
    auto raced = co_await with_deadline(export_all_rows(session.sql, std::move(job)) || wait_for_cancel(cancel), export_all_limit);
    std::expected<SharedWriter, AppError> outcome = sentence(export_timeout_sentence);
    if (raced && raced->index() == 0) outcome = std::move(std::get<0>(*raced));
    else if (raced) outcome = sentence(grid::export_canceled_sentence);
    if (!outcome) (void)co_await cancel_backend(session);
    auto rolled = co_await with_deadline(run_control(session.sql, "ROLLBACK"), control_statement_limit);
    [[maybe_unused]] auto held = transaction.disarm();  // the console stays busy until the file is finished
    if (!rolled || !*rolled) {
        (void)clear_database_session(console, false);
        co_return sentence(export_reset_sentence);
    }
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    co_return co_await finished(std::move(**outcome));
}

}  // namespace sorvel::database
