/*
 * Declares the coroutine that answers one inline completion request with JSON or a failure.
 */
#pragma once

// The inline completion command: a suggestion at the editor's cursor.

#include <string>

#include <asio/awaitable.hpp>

#include "ai/inline/inline_command.hpp"
#include "ai/provider.hpp"
#include "ai/state.hpp"
#include "assistant/state.hpp"
#include "command/command.hpp"
#include "local_model/state.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

// The reference arguments must stay alive until the awaited coroutine completes, while the request
// id, provider and request are passed by value and live in its frame.
asio::awaitable<command::CommandOutcome> ai_inline(command::CommandContext& context, workspace::ProjectWindows& windows,
                                                   assistant::Assistant& assistant, ai::CloudState& cloud,
                                                   local_model::LocalModels& local_models, std::string request_id, ai::Provider provider,
                                                   ai::InlineRequest request);

}  // namespace sorvel::ipc
