#pragma once

// One message of a chat's recent conversation, as the interface sends it and
// as every provider receives it.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_form.hpp"

namespace sorvel::ai {

enum class ChatRole { user, assistant };

struct ChatMessage {
    ChatRole role = ChatRole::user;
    std::string content;

    bool operator==(const ChatMessage&) const = default;
};

// {"content": …, "role": "user" | "assistant"}, keys sorted.
nlohmann::json chat_message_to_json(const ChatMessage& message);

// One {"content","role"} object per message, in order.
nlohmann::json messages_to_json(const std::vector<ChatMessage>& messages);

}  // namespace sorvel::ai

namespace sorvel::model {
template <>
struct EnumNames<ai::ChatRole> {
    static constexpr std::array<std::string_view, 2> names{"user", "assistant"};
};
template <>
struct Form<ai::ChatMessage> : RecordForm<ai::ChatMessage> {};
extern template struct RecordForm<ai::ChatMessage>;
}  // namespace sorvel::model
