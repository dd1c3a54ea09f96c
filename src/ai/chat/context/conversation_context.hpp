#pragma once

// The conversation as the answer step reads it: earlier user requests, the
// last reply when it asked the user something, the columns that reply named,
// and the whole context message of the external road.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "ai/chat/chat_request.hpp"

namespace sorvel::ai {

inline constexpr const char* context_notes_too_large =
    "The combined AI context is too large. Select fewer tables or start a new chat.";
inline constexpr std::size_t context_notes_max_bytes = 160'000;

// Every user message but the last, joined by an empty line.
std::string render_prior_user_requests(const std::vector<ChatMessage>& messages);

std::string render_conversation_context(const ChatRequest& request);

// The newest assistant message with an SQL block gives the previous proposal (empty above `limit` bytes).
std::string previous_proposal(const std::vector<ChatMessage>& messages, std::size_t limit);

std::expected<std::string, std::string> render_context_notes(const ChatRequest& request, bool catalog_loaded,
                                                            std::size_t catalog_relations,
                                                            const std::vector<std::string>& omitted_relations);

}  // namespace sorvel::ai
