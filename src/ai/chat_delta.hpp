#pragma once

// The growing answer of a chat phase, streamed to the window that asked:
// every "assistant-chat-delta" carries the whole text so far.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/events.hpp"
#include "common/cancel_signal.hpp"
#include "model/json_form.hpp"

namespace sorvel::ai {

enum class ChatPhase { schema, discover, inspect, generate, review, validate, repair };

struct ChatDelta {
    std::string request_id;
    std::string text;
    ChatPhase phase = ChatPhase::generate;
};

inline constexpr std::string_view chat_delta_event = "assistant-chat-delta";

void emit_chat_delta(const command::Events& events, const std::string& window_label, const ChatDelta& delta);

// What a provider needs to stream: where to, under which phase (none: it
// streams nothing), and the request's cancel signal.
struct DeltaTarget {
    const command::Events* events = nullptr;
    std::string window_label;
    std::string request_id;
    std::optional<ChatPhase> phase;
    std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
};

// Sends the text unless the target has no phase or its request was cancelled.
void emit_phase_delta(const DeltaTarget& target, const std::string& text);

}  // namespace sorvel::ai

namespace sorvel::model {
template <>
struct EnumNames<ai::ChatPhase> {
    static constexpr std::array<std::string_view, 7> names{"schema",   "discover", "inspect", "generate",
                                                          "review",   "validate", "repair"};
};
template <>
struct Form<ai::ChatDelta> : RecordForm<ai::ChatDelta> {};
extern template struct RecordForm<ai::ChatDelta>;
}  // namespace sorvel::model
