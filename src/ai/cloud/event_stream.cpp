/*
 * Turns raw body chunks into answer text. Bytes collect in pending until a line feed completes a
 * line; each complete line is checked, stripped of its "data:" prefix and parsed, and its fragment
 * is appended to the answer. The caller feeds chunks until done is set or an error comes back,
 * then calls finish_event_stream once to take the answer.
 */
#include "ai/cloud/event_stream.hpp"

#include <nlohmann/json.hpp>

#include "common/text_rules.hpp"
#include "common/utf8.hpp"

namespace sorvel::ai {
namespace {

std::expected<void, std::string> handle_payload(EventStream& stream, std::string_view payload) {
    if (payload.empty()) return {};
    if (payload == "[DONE]") {
        stream.done = true;
        return {};
    }
    const auto event = nlohmann::json::parse(payload, nullptr, false);
    if (event.is_discarded()) return std::unexpected(stream_invalid);
    if (!event.is_object()) return {};
    if (event.contains("error")) return std::unexpected(stream_generation_error);
    const auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty()) return {};
    const auto& choice = choices->front();
    if (!choice.is_object()) return {};
    if (const auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string()) {
        // A reason such as "length" fails the turn even though text has arrived. After "stop" the
        // code carries on, since the same event may hold a last fragment.
        if (reason->get_ref<const std::string&>() != "stop") return std::unexpected(stream_stopped_early);
        stream.done = true;
    }
    const auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) return {};
    const auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) return {};
    const auto& fragment = content->get_ref<const std::string&>();
    // Tested on the decoded text, so an escaped NUL is caught too. An answer of exactly 128000
    // bytes still fits.
    if (fragment.find('\0') != std::string::npos || stream.answer.size() + fragment.size() > max_answer_bytes) {
        return std::unexpected(answer_too_large);
    }
    stream.answer += fragment;
    return {};
}

std::expected<void, std::string> handle_line(EventStream& stream, std::string_view line) {
    // Checked per whole line, not per chunk, because a chunk may end in the middle of a multibyte
    // character.
    if (!text::is_utf8(line)) return std::unexpected(stream_invalid_text);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    constexpr std::string_view data_field = "data:";
    if (line.empty() || !line.starts_with(data_field)) return {};
    return handle_payload(stream, text::trim(line.substr(data_field.size())));
}

std::expected<void, std::string> handle_complete_lines(EventStream& stream) {
    std::size_t start = 0;
    for (std::size_t end; (end = stream.pending.find('\n', start)) != std::string::npos; start = end + 1) {
        if (auto handled = handle_line(stream, std::string_view(stream.pending).substr(start, end + 1 - start));
            !handled) {
            return handled;
        }
    }
    // The lines were views into pending, so it is trimmed only after the loop. With "data: a\ndat"
    // the line feed is at 7, start becomes 8 and "dat" stays for the next chunk.
    stream.pending.erase(0, start);
    if (stream.pending.size() > max_pending_line_bytes) return std::unexpected(stream_event_too_large);
    return {};
}

std::expected<void, std::string> take_bytes(EventStream& stream, std::string_view bytes) {
    // Compares with the room left, so the sum cannot overflow: after 2097150 bytes, 2 more pass
    // and 3 are refused.
    if (bytes.size() > max_stream_body_bytes - std::min(stream.received, max_stream_body_bytes)) {
        return std::unexpected(stream_too_large);
    }
    stream.received += bytes.size();
    stream.pending.append(bytes);
    return handle_complete_lines(stream);
}

}  // namespace

std::expected<void, std::string> feed_event_stream(EventStream& stream, std::string_view chunk) {
    return take_bytes(stream, chunk);
}

std::expected<std::string, std::string> finish_event_stream(EventStream& stream) {
    if (!stream.pending.empty()) {
        // The added line feed sends the last line down the normal path and counts as a received
        // byte.
        if (auto handled = take_bytes(stream, "\n"); !handled) return std::unexpected(handled.error());
    }
    if (!stream.done || text::is_blank(stream.answer)) return std::unexpected(stream_incomplete);
    return std::move(stream.answer);
}

}  // namespace sorvel::ai
