/*
 * Sets the limits for a chat request and the sentences shown when one is broken; check_chat_limits
 * applies them in order and reports the first failure.
 */
#pragma once

// The size rules every chat request meets before anything is sent.

#include <expected>
#include <string>

#include "ai/chat/chat_request.hpp"

namespace sorvel::ai {

inline constexpr const char* chat_too_long = "Shorten the AI conversation, SQL or plan context before sending.";
inline constexpr const char* previous_relations_invalid = "The previous chat table references are invalid.";
// The 120 is written out here, so it must change together with chat_max_pinned_relations.
inline constexpr const char* pinned_relations_invalid = "The selected table references are invalid or exceed 120 tables.";
inline constexpr const char* combined_context_too_large =
    "The combined AI context is too large. Start a new chat or select fewer tables.";

// Apart from the message and relation counts, these limits are in bytes, so a character outside
// ASCII uses up two to four of them.
inline constexpr std::size_t chat_max_messages = 20;
inline constexpr std::size_t chat_max_message_bytes = 16'000;
inline constexpr std::size_t chat_max_conversation_bytes = 24'000;
inline constexpr std::size_t chat_max_sql_bytes = 12'000;
inline constexpr std::size_t chat_max_error_bytes = 2'000;
inline constexpr std::size_t chat_max_plan_bytes = 8'000;
inline constexpr std::size_t chat_max_previous_relations = 8;
inline constexpr std::size_t chat_max_pinned_relations = 120;
inline constexpr std::size_t chat_max_document_bytes = 48'000;

// An empty expected means the request may go on; the error is a complete sentence for the user.
std::expected<void, std::string> check_chat_limits(const ChatRequest& request);

}  // namespace sorvel::ai
