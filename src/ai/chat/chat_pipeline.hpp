#pragma once

// One admitted chat turn, from the catalog to the checked answer: the local
// road (discover, inspect, generate, review) or the external one (ranked
// context, generate), then validate and repair. Progress streams to the
// calling window as "assistant-chat-delta".

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ai/chat/chat_request.hpp"
#include "ai/cloud/cloud_settings.hpp"
#include "ai/provider.hpp"
#include "ai/provider_turn.hpp"
#include "command/events.hpp"
#include "command/runtime.hpp"
#include "common/cancel_signal.hpp"
#include "database/console_session.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::ai {

inline constexpr std::chrono::seconds chat_time_budget{180};
inline constexpr const char* chat_canceled = "Operation canceled.";
inline constexpr const char* chat_time_limit = "The AI chat time limit was reached. Narrow the request and try again.";

// What one run works with; the request is its own to change.
struct ChatRun {
    command::Runtime* runtime = nullptr;
    const command::Events* events = nullptr;
    std::string window_label;
    std::string request_id;
    Provider provider;
    ChatRequest request;
    std::vector<ChatMessage> history;  // the messages without the new question
    std::optional<CloudTurnSettings> cloud;
    std::optional<database::ConsoleSession> console;
    std::shared_ptr<CancelSignal> cancel;
    TurnRunner run_turn;
    std::chrono::steady_clock::duration budget = chat_time_budget;
};

asio::awaitable<std::expected<ChatResponse, AppError>> run_chat_pipeline(ChatRun run);

}  // namespace sorvel::ai
