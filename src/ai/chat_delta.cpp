/*
 * Turns a chat delta into JSON and emits it to one window. The phase variant first decides whether
 * anything is sent, then fills in the delta and hands it to the plain one. The record at the end
 * supplies the JSON keys.
 */
#include "ai/chat_delta.hpp"

#include "model/record_form.hpp"

namespace sorvel::ai {

void emit_chat_delta(const command::Events& events, const std::string& window_label, const ChatDelta& delta) {
    events.emit(command::EventTarget::window(window_label), chat_delta_event, model::write_json_value(delta));
}

void emit_phase_delta(const DeltaTarget& target, const std::string& text) {
    // Both pointers are tested before use; a null cancel signal counts as not cancelled.
    if (!target.phase || !target.events || (target.cancel && target.cancel->raised())) return;
    emit_chat_delta(*target.events, target.window_label, ChatDelta{target.request_id, text, *target.phase});
}

}  // namespace sorvel::ai

namespace sorvel::model {

using enum Presence;

template <>
struct Record<ai::ChatDelta> {
    static constexpr std::string_view expecting = "struct ChatDelta";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"requestId", &ai::ChatDelta::request_id, required},
        Member{"text", &ai::ChatDelta::text, required},
        Member{"phase", &ai::ChatDelta::phase, required},
    };
};

template struct RecordForm<ai::ChatDelta>;

}  // namespace sorvel::model
