#pragma once

// One model turn as the chat and inline completion hand it to the provider
// dispatch: the texts, the budget, where its answer streams to, and the
// request's cancel signal. The dispatch answers the text or one sentence.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ai/chat_delta.hpp"
#include "ai/chat_message.hpp"
#include "ai/cloud/cloud_settings.hpp"
#include "ai/provider.hpp"

namespace sorvel::ai {

struct ProviderTurn {
    std::string prompt;
    std::vector<ChatMessage> conversation;  // empty unless the phase sends the history
    std::optional<CloudTurnSettings> cloud_snapshot;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string system_prompt;
    unsigned max_tokens = 0;
    bool inline_completion = false;
    Provider provider;
    DeltaTarget target;  // window, request id, phase (none: nothing streams) and cancel signal
};

using TurnAnswer = std::expected<std::string, std::string>;

// Runs one turn to its answer or sentence; the application's dispatch, or a
// scripted one in tests.
using TurnRunner = std::function<asio::awaitable<TurnAnswer>(ProviderTurn)>;

}  // namespace sorvel::ai
