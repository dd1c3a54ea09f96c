/*
 * Runs one chat turn for the calling window and turns its result into a command outcome. The
 * services and a turn runner built from the cloud and local model state are bundled into the
 * parts, which are handed to the chat run together with the request.
 */
#include "ipc/assistant/ai_chat.hpp"

#include "ai/chat/chat_command.hpp"
#include "ai/dispatch/dispatch.hpp"
#include "command/app_config.hpp"
#include "ipc/app_error_reply.hpp"

namespace sorvel::ipc {

// The services are taken by reference and used across a suspension, so they must outlive the
// coroutine; the id, provider and request are owned by its frame.
asio::awaitable<command::CommandOutcome> ai_chat(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                 assistant::Assistant& assistant, ai::CloudState& cloud,
                                                 ai::Grants& grants, local_model::LocalModels& local_models,
                                                 std::string request_id, ai::Provider provider,
                                                 ai::ChatRequest request) {
    ai::ChatParts parts{context.runtime,
                        context.events,
                        windows,
                        assistant,
                        cloud,
                        grants,
                        context.config.identifier,
                        ai::provider_turn_runner(ai::provider_app(context, cloud, local_models))};
    auto response = co_await ai::run_ai_chat(std::move(parts), context.window_label, std::move(request_id),
                                             std::move(provider), std::move(request));
    if (!response) co_return failure(std::move(response.error()));
    co_return model::write_json_value(*response);
}

}  // namespace sorvel::ipc
