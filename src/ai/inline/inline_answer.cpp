/*
 * Cuts a model's answer down to the text that belongs at the cursor, or gives up with nullopt.
 * parse_inline_completion makes its cuts first and runs the checks afterwards, because the checks
 * have to judge the text as it would be inserted. The cuts go from the fence to the echoed prefix,
 * then the half-typed identifier, then the overlap with the suffix. The walks over characters
 * decode UTF-8, and the checks on SQL structure work on tokens from lex_completion_sql. No state
 * is kept between calls.
 */
#include "ai/inline/inline_answer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

#include "ai/inline/completion_lexer.hpp"
#include "common/text_rules.hpp"
#include "common/utf8.hpp"

namespace sorvel::ai {
namespace {

constexpr std::string_view fence = "```";
// Both limits are tested after the cuts, so an echoed prefix does not count against them. A piece
// is a line: eight lines hold seven newlines, and an eighth newline is refused.
constexpr std::size_t max_body_bytes = 2048;
constexpr std::size_t max_body_pieces = 8;

// The defaults stand for a byte that does not decode: U+FFFD with length 1, so a loop that adds
// the length still moves forward.
struct Character {
    char32_t value = 0xFFFD;
    std::size_t length = 1;
};

Character character_at(std::string_view text, std::size_t at) {
    const auto point = text::decode_utf8_at(text, at);
    if (!point) return {};
    return Character{point->value, point->length};
}

// The start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Steps back over continuation bytes, four bytes at most, then decodes forward to confirm the
    // guess. If the lengths disagree, the last byte alone counts as a character. The end must be
    // at least 1, since end - 1 would wrap at 0.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (character_at(text, start).length != end - start) return end - 1;
    return start;
}

bool alphanumeric(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

bool identifier_character(char32_t c) { return alphanumeric(c) || c == '$' || c == '.' || c == '_'; }

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        const std::size_t start = previous_start(text, text.size());
        if (!text::is_white_space(character_at(text, start).value)) break;
        text = text.substr(0, start);
    }
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Step 1: the body of the answer, or nothing for a broken fence.
std::optional<std::string> answer_body(std::string_view answer) {
    answer = trim_end(answer);
    // Without a fence the leading white space stays, because the insertion may need a space or
    // line break before its first word.
    if (!text::trim(answer).starts_with(fence)) return std::string(answer);
    const std::string_view whole = text::trim(answer);
    const auto line_end = whole.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string opening = ascii_lower(whole.substr(0, line_end));
    // A fence that names another language, or has SQL on its opening line, gives nothing.
    if (opening != "```" && opening != "```sql" && opening != "```postgresql") return std::nullopt;
    const std::string_view rest = whole.substr(line_end + 1);
    if (rest.size() <= 2 || !rest.ends_with(fence)) return std::nullopt;
    return std::string(trim_end(rest.substr(0, rest.size() - fence.size())));
}

bool ends_with_words(const std::vector<CompletionToken>& tokens, const std::vector<std::string_view>& words) {
    if (tokens.size() < words.size()) return false;
    const std::size_t offset = tokens.size() - words.size();
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto& token = tokens[offset + k];
        if (token.kind != CompletionTokenKind::word || token.text != words[k]) return false;
    }
    return true;
}

bool starts_with_words(const std::vector<CompletionToken>& tokens, const std::vector<std::string_view>& words) {
    if (tokens.size() < words.size()) return false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (tokens[k].kind != CompletionTokenKind::word || tokens[k].text != words[k]) return false;
    }
    return true;
}

// Catches a prefix ending in "ORDER BY" followed by a body that starts with "order by" again.
// Comparing lowered tokens makes case and spacing irrelevant. Text that does not lex counts as no
// repeat here; check_statement_boundary later lexes the joined text and refuses on failure.
bool repeats_clause(std::string_view body, std::string_view prefix) {
    const auto before = lex_completion_sql(prefix, false);
    const auto completion = lex_completion_sql(body, false);
    if (!before || !completion) return false;
    static const std::vector<std::vector<std::string_view>> clauses{
        {"order", "by"}, {"group", "by"}, {"partition", "by"}, {"where"}, {"having"},
        {"limit"},       {"offset"},      {"returning"},       {"select"}, {"from"}};
    for (const auto& clause : clauses) {
        if (ends_with_words(before->tokens, clause) && starts_with_words(completion->tokens, clause)) return true;
    }
    return false;
}

bool refused_answer(std::string_view body) {
    // The whole trimmed body has to match, so a longer expression containing null passes, while
    // the single word null is taken as no answer.
    const std::string lowered = ascii_lower(text::trim(body));
    return lowered == "no suggestion" || lowered == "no completion" || lowered == "none" || lowered == "null";
}

}  // namespace

std::string_view trailing_identifier(std::string_view text) {
    // Walking backwards, the first quote met is a closing one, and all text up to its partner
    // belongs to the tail, spaces included. For select u."First Name" the tail is u."First Name".
    // For select "Na the quote finds no partner, the walk runs to the start and the result is
    // empty.
    bool quoted = false;
    std::size_t start = text.size();
    while (start > 0) {
        const std::size_t previous = previous_start(text, start);
        const char32_t c = character_at(text, previous).value;
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && !identifier_character(c)) {
            break;
        }
        start = previous;
    }
    if (quoted) return {};
    return text.substr(start);
}

bool in_qualified_identifier(std::string_view text) {
    const auto tail = trailing_identifier(text);
    // The tail u.na qualifies, while 1.5 has a dot but starts with a digit and is left out as a
    // number.
    if (tail.empty() || tail.find('.') == std::string_view::npos) return false;
    const char32_t first = character_at(tail, 0).value;
    return first == '_' || first == '"' || (first < 0x80 && ((first | 0x20) >= 'a' && (first | 0x20) <= 'z')) ||
           u_isUAlphabetic(static_cast<UChar32>(first));
}

bool starts_with_identifier(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    bool quoted = false;
    for (std::size_t k = 0; k < tail.size(); ++k) {
        const char a = text[k];
        const char b = tail[k];
        // One flag serves both sides: if the tail has no quote at the same place, the comparison
        // below ends the match.
        if (a == '"') quoted = !quoted;
        const bool letter = (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z');
        if (!quoted && letter) {
            if ((a | 0x20) != (b | 0x20)) return false;
        } else if (a != b) {
            return false;
        }
    }
    return true;
}

bool is_identifier_text(std::string_view text) {
    bool quoted = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = character_at(text, at);
        at += c.length;
        if (c.value == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        // The asterisk is accepted so that a prefix ending in u. can be finished as u.*, which
        // identifier_character alone would refuse.
        if (!alphanumeric(c.value) && c.value != '$' && c.value != '*' && c.value != '.' && c.value != '_') return false;
    }
    return !quoted;
}

bool has_placeholder(std::string_view text) {
    const auto lexed = lex_completion_sql(text, false);
    if (!lexed) return false;
    const auto& tokens = lexed->tokens;
    // Touching offsets are what separate <table_name> from a spaced comparison such as a < b > c.
    for (std::size_t k = 0; k + 2 < tokens.size(); ++k) {
        const auto& open = tokens[k];
        const auto& word = tokens[k + 1];
        const auto& close = tokens[k + 2];
        if (open.kind != CompletionTokenKind::symbol || open.text != "<" || word.kind != CompletionTokenKind::word ||
            close.kind != CompletionTokenKind::symbol || close.text != ">" || open.end != word.start ||
            word.end != close.start) {
            continue;
        }
        const std::string_view raw = text.substr(word.start, word.end - word.start);
        bool plain = true;
        for (std::size_t at = 0; at < raw.size() && plain;) {
            const auto c = character_at(raw, at);
            at += c.length;
            plain = alphanumeric(c.value) || c.value == '_' || c.value == '$';
        }
        if (plain) return true;
    }
    return false;
}

bool check_statement_boundary(std::string_view completion, std::string_view prefix, std::string_view suffix) {
    // Lexing the joined text keeps a semicolon inside a string or comment from counting as a
    // symbol. With prefix "select 1" and completion ";", an empty suffix passes because the
    // semicolon is the last token, but a suffix of "select 2" fails.
    const std::string whole = std::string(prefix) + std::string(completion) + std::string(suffix);
    const auto lexed = lex_completion_sql(whole, false);
    if (!lexed) return false;
    const std::size_t start = prefix.size();
    const std::size_t end = start + completion.size();
    const auto& tokens = lexed->tokens;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const auto& token = tokens[k];
        if (token.kind == CompletionTokenKind::symbol && token.text == ";" && token.start >= start &&
            token.end <= end && k + 1 != tokens.size()) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> parse_inline_completion(std::string_view answer, std::string_view prefix,
                                                   std::string_view suffix) {
    auto parsed = answer_body(answer);
    if (!parsed) return std::nullopt;
    std::string body = std::move(*parsed);

    // A prefix of four bytes or fewer is not cut, since a genuine completion could begin with the
    // same few characters.
    if (prefix.size() > 4 && std::string_view(body).starts_with(prefix)) body.erase(0, prefix.size());

    // The model may restart the word being typed, with or without its qualifier. After select
    // u.na, both "u.name" and "name" become "me": the first loses the whole tail, the second only
    // the part after the last dot.
    const auto tail = trailing_identifier(prefix);
    if (!tail.empty()) {
        if (starts_with_identifier(body, tail)) {
            body.erase(0, tail.size());
        } else if (const auto dot = tail.rfind('.'); dot != std::string_view::npos) {
            const auto last = tail.substr(dot + 1);
            if (!last.empty() && starts_with_identifier(body, last)) body.erase(0, last.size());
        }
    }

    if (!suffix.empty() && suffix.size() <= body.size() && std::string_view(body).ends_with(suffix)) {
        body.erase(body.size() - suffix.size());
    }
    if (!suffix.empty()) {
        // Looks for a body that ends with just the beginning of the suffix, longest piece first.
        // With suffix " from t" and body "id from", the piece " from " fails, " from" matches and
        // "id" remains. Stopping below two bytes ignores a chance match on one character and keeps
        // previous_start from being called with 0.
        for (std::size_t length = previous_start(suffix, suffix.size()); length >= 2;
             length = previous_start(suffix, length)) {
            const auto piece = suffix.substr(0, length);
            if (piece.size() <= body.size() && !text::is_blank(piece) && std::string_view(body).ends_with(piece)) {
                body.erase(body.size() - piece.size());
                break;
            }
        }
    }

    if (body.size() > max_body_bytes || text::is_blank(body)) return std::nullopt;
    if (static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1 > max_body_pieces) return std::nullopt;
    if (body.find('\0') != std::string::npos || body.find('\r') != std::string::npos) return std::nullopt;
    if (body.find(fence) != std::string::npos) return std::nullopt;
    // After u. the body may only finish the name, so "name" passes and "name, u.id" is refused for
    // its comma and space.
    if (in_qualified_identifier(prefix) && !is_identifier_text(body)) return std::nullopt;
    if (repeats_clause(body, prefix)) return std::nullopt;
    if (has_placeholder(body)) return std::nullopt;
    if (!check_statement_boundary(body, prefix, suffix)) return std::nullopt;
    if (!check_completion_literals(body, prefix, suffix)) return std::nullopt;
    if (refused_answer(body)) return std::nullopt;
    return body;
}

}  // namespace sorvel::ai
