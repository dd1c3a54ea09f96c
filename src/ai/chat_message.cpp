/*
 * Writes chat messages as JSON objects, singly or as an array, and declares the record that gives
 * the same type its JSON form.
 */
#include "ai/chat_message.hpp"

#include "model/record_form.hpp"

namespace sorvel::ai {

nlohmann::json chat_message_to_json(const ChatMessage& message) {
    nlohmann::json object = nlohmann::json::object();
    object["content"] = message.content;
    // Any role other than user is written as assistant, so a new role needs a change here too.
    object["role"] = message.role == ChatRole::user ? "user" : "assistant";
    return object;
}

nlohmann::json messages_to_json(const std::vector<ChatMessage>& messages) {
    // Made an array explicitly, so that no messages give [] and not null.
    nlohmann::json array = nlohmann::json::array();
    for (const auto& message : messages) array.push_back(chat_message_to_json(message));
    return array;
}

}  // namespace sorvel::ai

namespace sorvel::model {

using enum Presence;

template <>
struct Record<ai::ChatMessage> {
    static constexpr std::string_view expecting = "struct ChatMessage";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"role", &ai::ChatMessage::role, required},
        Member{"content", &ai::ChatMessage::content, required},
    };
};

template struct RecordForm<ai::ChatMessage>;

}  // namespace sorvel::model
