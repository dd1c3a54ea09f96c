#pragma once

// A turn on a built-in local model, run by the local inference engine.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ai/chat_delta.hpp"
#include "ai/chat_message.hpp"
#include "command/runtime.hpp"
#include "local_model/state.hpp"

namespace sorvel::ai {

inline constexpr const char* unsupported_local_model = "Choose a supported downloaded local model.";
inline constexpr const char* local_worker_stopped = "The local AI worker stopped unexpectedly. Your SQL is unchanged.";

struct LocalTurn {
    std::string model_id;
    std::string system_prompt;
    std::string prompt;
    std::vector<ChatMessage> conversation;
    unsigned max_tokens = 0;
    bool inline_completion = false;
    std::chrono::steady_clock::time_point started;
    DeltaTarget target;
};

// Looks the model up by its exact id in the offered catalogue and runs one
// generation on the blocking pool; the growing answer streams to the target.
// `identifier` names the application's data folder, which holds local-models.
asio::awaitable<std::expected<std::string, std::string>> run_local_turn(command::Runtime& runtime,
                                                                        local_model::LocalModels& models,
                                                                        std::string identifier, LocalTurn turn);

}  // namespace sorvel::ai
