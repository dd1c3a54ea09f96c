#pragma once

// The assistant chat command: one turn of the conversation, answered with the
// model's text and its checked SQL proposal.

#include <string>

#include <asio/awaitable.hpp>

#include "ai/chat/chat_request.hpp"
#include "ai/provider.hpp"
#include "ai/state.hpp"
#include "assistant/state.hpp"
#include "command/command.hpp"
#include "local_model/state.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> ai_chat(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                 assistant::Assistant& assistant, ai::CloudState& cloud,
                                                 ai::Grants& grants, local_model::LocalModels& local_models,
                                                 std::string request_id, ai::Provider provider,
                                                 ai::ChatRequest request);

}  // namespace sorvel::ipc
