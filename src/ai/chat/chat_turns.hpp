#pragma once

// The steps every chat phase is built from: the checkpoint that stops a run
// (cancel, the 180-second budget, a changed console), one model turn of a
// kind under what is left of the budget, and the phase announcements.

#include <chrono>
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "ai/chat/chat_pipeline.hpp"

namespace sorvel::ai {

enum class TurnKind { discover, inspect, answer_with_history, answer, review, repair };

// Cancelled, out of time, or the console no longer on the request's data source.
std::expected<void, std::string> chat_checkpoint(const ChatRun& run, std::chrono::steady_clock::time_point start);

asio::awaitable<std::expected<std::string, std::string>> run_model_turn(const ChatRun& run, std::string prompt,
                                                                         std::chrono::steady_clock::time_point start,
                                                                         TurnKind kind);

// The phase's event with the text so far, unless the request was cancelled.
void announce_phase(const ChatRun& run, ChatPhase phase, const std::string& text);

}  // namespace sorvel::ai
