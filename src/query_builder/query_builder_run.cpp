/*
 * Carries one request from the catalog to the reply as a coroutine. Automatic discovery with a
 * console first loads the catalog into the request; the model work then runs as a blocking job,
 * and with a console the database checks the statement outside "explain". Things can change during
 * each wait, so the cancel signal is consulted after each of these steps, and the console is
 * rechecked after the catalog load and after the model work.
 */
#include "query_builder/query_builder_run.hpp"

#include <utility>

#include "catalog/session_catalog.hpp"
#include "database/generated_sql_check.hpp"

namespace sorvel::query_builder {
namespace {


std::unexpected<AppError> failure(std::string text) { return std::unexpected(app_error_from_message(std::move(text))); }

}  // namespace

asio::awaitable<std::expected<GeneratedQuery, AppError>> run_query_builder(command::Runtime& runtime, QueryBuilderTask task,
                                                                           LocalTextTurn turn, ConsoleRecheck recheck) {
    QueryRequest& request = task.request;
    const CancelSignal& cancel = *task.cancel;
    if (request.automatic && task.console) {
        std::optional<catalog::CatalogLoadRequest> full;
        auto loaded = co_await catalog::load_session_catalog(std::move(full), *task.console);
        if (!loaded) co_return std::unexpected(std::move(loaded.error()));
        if (auto same = recheck(); !same) co_return failure(std::move(same.error()));
        if (cancel.raised()) co_return failure(std::string(operation_canceled));
        // The loaded catalog replaces whatever tables and keys the request came with.
        request.tables = std::move(loaded->tables);
        request.foreign_keys = std::move(loaded->foreign_keys);
    }

    // Copied now because the job below takes the request by move, and these are still needed after
    // it ends.
    const std::optional<std::string> connection_id = request.connection_id;
    const std::vector<std::string> search_path = request.search_path;
    const QueryMode mode = request.mode;
    // The job holds its own share of the cancel signal, so the signal lives at least as long as
    // the job does.
    auto work = [request = std::move(request), turn = std::move(turn), signal = task.cancel]() mutable {
        return run_local_query_task(std::move(request), turn, *signal);
    };
    auto worked = co_await command::run_blocking_caught(runtime, std::move(work));
    // The outer result tells whether the job came back at all, the inner one whether the task
    // succeeded.
    if (!worked) co_return failure(std::string(worker_stopped));
    if (!*worked) co_return failure(std::move(worked->error()));
    LocalQueryAnswer answer = std::move(**worked);
    if (cancel.raised()) co_return failure(std::string(operation_canceled));

    bool validated = false;
    if (task.console) {
        if (auto same = recheck(); !same) co_return failure(std::move(same.error()));
        // An explanation is prose with nothing to check, so its reply keeps `validated` false, as
        // does one without a console.
        if (mode != QueryMode::explain) {
            std::string id = connection_id.value_or("");
            std::vector<std::string> path = search_path;
            std::string sql = answer.text;
            auto checked = co_await database::check_generated_sql(std::move(id), *task.console, std::move(path), std::move(sql));
            if (!checked) co_return std::unexpected(database::describe_sql_check_error(std::move(checked.error())));
            validated = true;
        }
    }
    if (cancel.raised()) co_return failure(std::string(operation_canceled));

    GeneratedQuery reply;
    reply.model_id = std::move(task.model_id);
    reply.validated = validated;
    reply.context_tables = std::move(answer.tables);
    reply.mode = mode;
    if (mode == QueryMode::explain) {
        reply.explanation = std::move(answer.text);
    } else {
        reply.sql = std::move(answer.text);
    }
    // Counted from when the slot was acquired, so catalog load, model turns and database check are
    // included.
    reply.elapsed_ms = elapsed_ms_since(task.started);
    co_return reply;
}

}  // namespace sorvel::query_builder
