/*
 * Decides from wording alone whether a model's text asks the user something. A question mark
 * anywhere settles it; otherwise is_clarification_question splits the text into sentences and asks
 * looks for a request phrase at the start of one.
 */
#include "ai/inspection/clarification.hpp"

#include <array>
#include <string>

#include "common/utf8.hpp"
#include "sql_text/unicode_text.hpp"

namespace sorvel::ai {
namespace {

// The closing space makes the phrase end at a word boundary, so "tell me " does not match "tell
// mean".
constexpr std::array<std::string_view, 8> asking_prefixes{
    "please clarify ", "please specify ", "please confirm ", "please indicate ",
    "please describe ", "please choose ",  "let me know ",    "tell me "};

bool holds_letter_or_digit(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = text::decode_utf8_at(text, at);
        if (decoded && sql_text::unicode::is_letter_or_digit(decoded->value)) return true;
        at += decoded ? decoded->length : 1;
    }
    return false;
}

// Leading bullets, quotes and spaces are skipped, so "- Please specify the year" matches.
// Something readable must follow the phrase: "Please specify ..." alone is no request.
bool asks(std::string_view sentence) {
    std::size_t at = 0;
    while (at < sentence.size()) {
        auto decoded = text::decode_utf8_at(sentence, at);
        if (decoded && sql_text::unicode::is_letter_or_digit(decoded->value)) break;
        at += decoded ? decoded->length : 1;
    }
    const std::string lower = sql_text::unicode::to_lower(sentence.substr(at));
    for (auto prefix : asking_prefixes) {
        if (lower.starts_with(prefix) && lower.size() > prefix.size() &&
            holds_letter_or_digit(std::string_view(lower).substr(prefix.size()))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_clarification_question(std::string_view text) {
    if (text.find('?') != std::string_view::npos || text.find("\uFF1F") != std::string_view::npos) return true;
    std::size_t start = 0;
    // Running one step past the last character also tests a final sentence without punctuation.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '.' || text[at] == '!' || text[at] == '\n') {
            if (asks(text.substr(start, at - start))) return true;
            start = at + 1;
        }
    }
    return false;
}

}  // namespace sorvel::ai
