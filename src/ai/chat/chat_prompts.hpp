#pragma once

// The texts of every chat turn: the system text of each phase and the user
// texts the pipeline builds itself (discovery, the local answer, review, repair).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ai/chat/chat_request.hpp"

namespace sorvel::ai {

extern const std::string_view inspection_system_text;
extern const std::string_view review_system_text;
extern const std::string_view chat_system_text;

// The JSON object of one discovery turn over a catalog chunk.
std::string discovery_object(const ChatRequest& request, std::string_view chunk);

// The user text of the local road's answer turn.
std::string local_answer_text(const ChatRequest& request, bool catalog_loaded, std::size_t catalog_relations,
                              const std::optional<std::string>& clarification);

std::string review_text(std::string_view answer_text, std::string_view proposal);

std::string repair_text(std::string_view first_part, std::string_view proposal, std::string_view diagnostic);

}  // namespace sorvel::ai
