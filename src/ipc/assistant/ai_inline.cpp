/*
 * Runs one inline completion for the calling window and writes the suggestion as JSON. Both model
 * sources, cloud and local, are reached through a single turn runner built here.
 */
#include "ipc/assistant/ai_inline.hpp"

#include "ai/dispatch/dispatch.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> ai_inline(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                   assistant::Assistant& assistant, ai::CloudState& cloud,
                                                   local_model::LocalModels& local_models, std::string request_id, ai::Provider provider,
                                                   ai::InlineRequest request) {
    ai::InlineParts parts{context.events, windows, assistant, ai::provider_turn_runner(ai::provider_app(context, cloud, local_models))};
    auto response = co_await ai::run_ai_inline(std::move(parts), context.window_label, std::move(request_id),
                                               std::move(provider), std::move(request));
    // Failures go out through command::fail with the error as it came, not through the error
    // record used by the chat command.
    if (!response) co_return command::fail(std::move(response.error()));
    co_return model::write_json_value(*response);
}

}  // namespace sorvel::ipc
