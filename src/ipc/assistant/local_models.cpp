#include "ipc/assistant/local_models.hpp"

#include "command/app_config.hpp"
#include "command/runtime.hpp"
#include "local_model/download.hpp"
#include "local_model/status.hpp"
#include "platform/paths.hpp"

namespace sorvel::ipc {
namespace {

local_model::ModelWork model_work(command::CommandContext& context, LocalModelParts parts) {
    return {context.runtime, context.events, parts.models, parts.assistant,
            platform::application_data_directory(context.config.identifier)};
}

command::CommandOutcome null_or_sentence(const std::expected<void, std::string>& done) {
    if (!done) return command::fail(done.error());
    return command::ReplyJson(nullptr);
}

}  // namespace

asio::awaitable<command::CommandOutcome> assistant_status(command::CommandContext& context, LocalModelParts parts) {
    auto work = [parts, identifier = context.config.identifier] {
        return local_model::assistant_status_snapshot(parts.models, parts.assistant,
                                                      platform::application_data_directory(identifier));
    };
    auto status = co_await command::run_blocking_caught(context.runtime, std::move(work));
    if (!status) co_return command::fail(local_model::status_unavailable);
    if (!*status) co_return command::fail(status->error());
    co_return model::write_json_value(**status);
}

asio::awaitable<command::CommandOutcome> download_assistant_model(command::CommandContext& context,
                                                                  LocalModelParts parts, std::string request_id,
                                                                  std::string model_id) {
    auto spec = local_model::find_model_spec(parts.models.catalog, model_id);
    if (!spec) co_return command::fail(spec.error());
    auto work = model_work(context, parts);
    auto done = co_await local_model::download_model(std::move(work), context.window_label, std::move(request_id),
                                                     std::move(*spec));
    co_return null_or_sentence(done);
}

asio::awaitable<command::CommandOutcome> remove_assistant_model(command::CommandContext& context,
                                                                LocalModelParts parts, std::string request_id,
                                                                std::string model_id) {
    auto spec = local_model::find_model_spec(parts.models.catalog, model_id);
    if (!spec) co_return command::fail(spec.error());
    auto work = model_work(context, parts);
    auto done = co_await local_model::remove_model(std::move(work), context.window_label, std::move(request_id),
                                                   std::move(*spec));
    co_return null_or_sentence(done);
}

}  // namespace sorvel::ipc
