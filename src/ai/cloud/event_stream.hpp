#pragma once

// The Chat Completions event stream, read as it arrives: "data:" lines of
// JSON chunks whose first choice carries the next fragment, ended by
// "[DONE]" or a "stop" finish reason. Only one pending line and the answer
// are held, each under its limit.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace sorvel::ai {

inline constexpr std::size_t max_stream_body_bytes = 2097152;
inline constexpr std::size_t max_pending_line_bytes = 65536;
inline constexpr std::size_t max_answer_bytes = 128000;

inline constexpr const char* stream_too_large = "The AI response exceeded its size limit.";
inline constexpr const char* stream_event_too_large = "The AI server returned an oversized stream event.";
inline constexpr const char* answer_too_large = "The AI response exceeded its text limit.";
inline constexpr const char* stream_invalid_text = "The AI server returned invalid text.";
inline constexpr const char* stream_invalid = "The AI server returned an invalid stream.";
inline constexpr const char* stream_generation_error =
    "The AI server reported a generation error. Check the provider and model settings.";
inline constexpr const char* stream_stopped_early =
    "The AI response was stopped before it finished. Try a smaller request.";
inline constexpr const char* stream_incomplete = "The AI server ended its response before completion.";

struct EventStream {
    std::string pending;  // bytes after the last line feed
    std::string answer;
    bool done = false;
    std::size_t received = 0;
};

// Takes one chunk of the body and handles every complete line in it.
std::expected<void, std::string> feed_event_stream(EventStream& stream, std::string_view chunk);

// The end of the body: a last line without its line feed is handled, then
// the answer is complete only with the done flag and some non-blank text.
std::expected<std::string, std::string> finish_event_stream(EventStream& stream);

}  // namespace sorvel::ai
