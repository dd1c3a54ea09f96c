#pragma once

// The assistant chat command: one turn of the conversation, answered with the
// model's text and its checked SQL proposal.

#include <string>

#include <asio/awaitable.hpp>

#include "ai/chat/chat_request.hpp"
#include "ai/provider.hpp"
#include "ai/provider_turn.hpp"
#include "ai/state.hpp"
#include "assistant/state.hpp"
#include "command/command.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

// Model turns by provider until the full dispatch lands: the cloud server here;
// local and installed models answer that they are not built yet.
ai::TurnRunner provider_turn_runner(command::Runtime& runtime);

asio::awaitable<command::CommandOutcome> ai_chat(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                 assistant::Assistant& assistant, ai::CloudState& cloud,
                                                 ai::Grants& grants, ai::TurnRunner run_turn, std::string request_id,
                                                 ai::Provider provider, ai::ChatRequest request);

}  // namespace sorvel::ipc
