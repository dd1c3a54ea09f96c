/*
 * Generates SQL with a downloaded local model. The cheap checks come first: the request, the
 * console session if a connection is named, the model and its folder. Only then is the assistant
 * slot claimed, so a request that fails a check never occupies it. The claimed guard supplies the
 * cancel handle shared by the task and the model turn, and it is held until the query builder has
 * finished.
 */
#include "ipc/assistant/generate_query.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "assistant/slot.hpp"
#include "command/app_config.hpp"
#include "ipc/app_error_reply.hpp"
#include "local_model/engine.hpp"
#include "local_model/storage.hpp"
#include "platform/paths.hpp"
#include "query_builder/local_prompt.hpp"
#include "query_builder/query_builder_run.hpp"

namespace sorvel::ipc {
namespace {

constexpr const char* tables_without_connection =
    "Connect to the selected data source before generating SQL for its tables.";
constexpr const char* declined_busy = "The assistant is busy.";

}  // namespace

asio::awaitable<command::CommandOutcome> generate_query(command::CommandContext& context, QueryBuilderParts parts,
                                                        std::string request_id, std::string model_id,
                                                        query_builder::QueryRequest request) {
    // The prompt is built here only to validate the request, and its text is discarded. An invalid
    // request thus fails before any session lookup or claim.
    if (auto valid = query_builder::build_local_user_prompt(request); !valid) co_return failure(std::move(valid.error()));

    std::optional<database::ConsoleSession> console;
    const std::string connection_id = request.connection_id.value_or("");
    // Without a connection the request may still run, but only if it lists no tables; console then
    // stays empty.
    if (!request.connection_id) {
        if (!request.tables.empty()) co_return failure(std::string(tables_without_connection));
    } else {
        auto found = assistant::find_assistant_session(parts.windows, context.window_label, connection_id);
        if (!found) co_return failure(std::move(found.error()));
        if (auto same = assistant::check_session_connection(*found, connection_id); !same) {
            co_return failure(std::move(same.error()));
        }
        console = std::move(*found);
    }

    auto spec = local_model::find_model_spec(parts.models.catalog, model_id);
    if (!spec) co_return failure(std::move(spec.error()));
    auto folder = local_model::local_models_dir(platform::application_data_directory(context.config.identifier));
    if (!folder) co_return failure(std::move(folder.error()));

    std::string window = context.window_label;
    std::string id = std::move(request_id);
    auto claim = co_await assistant::begin_assistant_request(parts.assistant, std::move(window), std::move(id), false);
    if (!claim) co_return failure(std::move(claim.error()));
    // The claim has two layers: an error is reported with its own text, while an empty claim means
    // the slot was declined and gets the busy sentence.
    if (!*claim) co_return failure(std::string(declined_busy));
    assistant::AssistantGuard guard = std::move(**claim);

    query_builder::QueryBuilderTask task;
    task.request = std::move(request);
    task.model_id = std::move(model_id);
    task.console = console;
    task.cancel = guard.cancel();
    // The clock starts after the claim, so time spent waiting for the slot does not count. The
    // turn below receives the same start time.
    task.started = std::chrono::steady_clock::now();
    // The full path and the copies of cancel and started are captured now, before task is moved
    // away. The runtime is held by pointer and must outlive the turn.
    query_builder::LocalTextTurn turn = [runtime = &parts.models.runtime, path = *folder / spec->filename,
                                         cancel = task.cancel, started = task.started](std::string_view system,
                                                                                       std::string_view user) {
        return local_model::generate_local_text(*runtime, path, cancel, started, std::string(system), std::string(user));
    };
    // Works on its own copy of the session, which is dereferenced and therefore requires a request
    // that named a connection.
    query_builder::ConsoleRecheck recheck = [console, connection_id]() -> std::expected<void, std::string> {
        return assistant::check_session_connection(*console, connection_id);
    };
    auto reply = co_await query_builder::run_query_builder(context.runtime, std::move(task), std::move(turn),
                                                           std::move(recheck));
    // Gives the slot back once the run is over, for success and failure alike, before the reply is
    // written.
    guard.release();
    if (!reply) co_return failure(std::move(reply.error()));
    co_return model::write_json_value(*reply);
}

}  // namespace sorvel::ipc
