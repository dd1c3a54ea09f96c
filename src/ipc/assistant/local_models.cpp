/*
 * Takes a snapshot of the assistant and local model state through the blocking runner and writes
 * it as JSON.
 */
#include "ipc/assistant/local_models.hpp"

#include "command/app_config.hpp"
#include "command/runtime.hpp"
#include "local_model/status.hpp"
#include "platform/paths.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> assistant_status(command::CommandContext& context, LocalModelParts parts) {
    // Copying parts copies only its references, so the models and the assistant must outlive the
    // work.
    auto work = [parts, identifier = context.config.identifier] {
        return local_model::assistant_status_snapshot(parts.models, parts.assistant,
                                                      platform::application_data_directory(identifier));
    };
    auto status = co_await command::run_blocking_caught(context.runtime, std::move(work));
    // The outer check covers a run that did not complete, the inner one an error from the snapshot
    // itself.
    if (!status) co_return command::fail(local_model::status_unavailable);
    if (!*status) co_return command::fail(status->error());
    co_return model::write_json_value(**status);
}

}  // namespace sorvel::ipc
