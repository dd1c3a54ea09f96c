#pragma once

// One model turn on an OpenAI-compatible Chat Completions server: the key,
// one streaming request, the answer text streamed to the window as it grows.
// A cancel or a settings save ends the turn at once.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ai/chat_delta.hpp"
#include "ai/chat_message.hpp"
#include "ai/cloud/cloud_settings.hpp"
#include "command/runtime.hpp"

namespace sorvel::ai {

inline constexpr unsigned chat_turn_max_tokens = 4096;
inline constexpr unsigned inline_turn_max_tokens = 96;
inline constexpr std::chrono::seconds cloud_connect_limit{10};
inline constexpr std::chrono::seconds chat_turn_time_limit{120};
inline constexpr std::chrono::seconds inline_turn_time_limit{15};

inline constexpr const char* operation_canceled = "Operation canceled.";
inline constexpr const char* generation_canceled = "Generation canceled.";
inline constexpr const char* provider_settings_changed = "AI provider settings changed. Send the request again.";
inline constexpr const char* credential_source_failed =
    "The AI credential source could not be resolved. Check the environment variable or approve 1Password locally.";
inline constexpr const char* http_client_failed = "The AI HTTP client could not start.";
inline constexpr const char* server_unreachable =
    "The AI server could not be reached. Check its URL and network connection.";
inline constexpr const char* server_rejected_authorization =
    "The AI server rejected authorization. Check its API key and account permissions.";
inline constexpr const char* server_rate_limited = "The AI server is rate limited. Wait and try again.";
inline constexpr const char* server_redirected =
    "The AI server redirected the request. Set its final HTTPS base URL explicitly.";
inline constexpr const char* server_rejected_request =
    "The AI server rejected the request. Check its model name and Chat Completions compatibility.";
inline constexpr const char* not_event_stream = "The AI server did not return a Chat Completions event stream.";
inline constexpr const char* connection_ended = "The AI connection ended before completion.";

struct CloudTurn {
    std::string system_prompt;
    std::vector<ChatMessage> conversation;
    std::string prompt;
    bool inline_completion = false;
    DeltaTarget target;
};

// The request body: compact, keys sorted, the system entry first and the user entry last.
std::string chat_completions_body(std::string_view endpoint, const std::string& model, const CloudTurn& turn);

asio::awaitable<std::expected<std::string, std::string>> run_cloud_turn(command::Runtime& runtime,
                                                                        CloudTurnSettings settings, CloudTurn turn);

}  // namespace sorvel::ai
