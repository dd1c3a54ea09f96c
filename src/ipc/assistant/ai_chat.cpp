#include "ipc/assistant/ai_chat.hpp"

#include "ai/chat/chat_command.hpp"
#include "ai/cloud/cloud_turn.hpp"
#include "command/app_config.hpp"
#include "ipc/app_error_reply.hpp"

namespace sorvel::ipc {
namespace {

asio::awaitable<ai::TurnAnswer> run_turn(command::Runtime& runtime, ai::ProviderTurn turn) {
    if (std::holds_alternative<ai::CloudProvider>(turn.provider) && turn.cloud_snapshot) {
        ai::CloudTurn cloud{std::move(turn.system_prompt), std::move(turn.conversation), std::move(turn.prompt),
                            turn.inline_completion, std::move(turn.target)};
        co_return co_await ai::run_cloud_turn(runtime, std::move(*turn.cloud_snapshot), std::move(cloud));
    }
    co_return std::unexpected(std::string("This feature is not available in this build of Sorvel yet."));
}

}  // namespace

ai::TurnRunner provider_turn_runner(command::Runtime& runtime) {
    return [&runtime](ai::ProviderTurn turn) { return run_turn(runtime, std::move(turn)); };
}

asio::awaitable<command::CommandOutcome> ai_chat(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                 assistant::Assistant& assistant, ai::CloudState& cloud,
                                                 ai::Grants& grants, ai::TurnRunner run_turn, std::string request_id,
                                                 ai::Provider provider, ai::ChatRequest request) {
    ai::ChatParts parts{context.runtime, context.events, windows, assistant, cloud, grants, context.config.identifier,
                        std::move(run_turn)};
    auto response = co_await ai::run_ai_chat(std::move(parts), context.window_label, std::move(request_id),
                                             std::move(provider), std::move(request));
    if (!response) co_return failure(std::move(response.error()));
    co_return model::write_json_value(*response);
}

}  // namespace sorvel::ipc
