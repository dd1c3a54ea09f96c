#include "sql_text/scanner.hpp"

#include <atomic>

#include "common/utf8.hpp"
#include "sql_text/unicode_text.hpp"

namespace sorvel::sql_text {
namespace {

// The character at `at` of a text already checked to be UTF-8. ASCII bytes
// never occur inside a longer sequence, so the scan compares them as bytes.
text::CodePoint char_at(std::string_view t, std::size_t at) { return *text::decode_utf8_at(t, at); }

// Index just past the closing pair of a (nesting) block comment opened at `at`.
std::optional<std::size_t> skip_block_comment(std::string_view t, std::size_t at) {
    std::size_t depth = 1;
    std::size_t i = at + 2;
    while (depth > 0) {
        if (i >= t.size()) return std::nullopt;
        const bool pair = i + 1 < t.size();
        if (pair && t[i] == '*' && t[i + 1] == '/') {
            --depth;
            i += 2;
        } else if (pair && t[i] == '/' && t[i + 1] == '*') {
            ++depth;
            i += 2;
        } else {
            ++i;
        }
    }
    return i;
}

// Index of the closing quote of a quoted span opened at `at`; a doubled quote
// does not close it.
std::optional<std::size_t> closing_quote(std::string_view t, std::size_t at, char quote, bool refuse_backslash) {
    for (std::size_t i = at + 1; i < t.size(); ++i) {
        if (refuse_backslash && t[i] == '\\') return std::nullopt;
        if (t[i] != quote) continue;
        if (i + 1 < t.size() && t[i + 1] == quote) {
            ++i;
            continue;
        }
        return i;
    }
    return std::nullopt;
}

bool follows_unicode_escape_prefix(const Tokens& tokens) {
    if (tokens.size() < 2) return false;
    return tokens[tokens.size() - 2] == "U" && tokens.back() == "&";
}

bool is_escape_string_start(std::string_view t, std::size_t apostrophe) {
    if (apostrophe == 0) return false;
    const char prefix = t[apostrophe - 1];
    if (prefix != 'E' && prefix != 'e') return false;
    if (apostrophe == 1) return true;
    std::size_t before = apostrophe - 2;
    while (before > 0 && (static_cast<unsigned char>(t[before]) & 0xC0) == 0x80) --before;
    return !unicode::is_word_continuation(char_at(t, before).value);
}

// The tokens of `t` and where they stand; false when the text is unscannable.
bool tokenize(std::string_view t, Tokens& tokens, std::vector<ByteSpan>& spans) {
    if (!text::is_utf8(t)) return false;
    auto add = [&](std::string token, std::size_t begin, std::size_t end) {
        tokens.push_back(std::move(token));
        spans.push_back({begin, end});
    };
    std::size_t i = 0;
    while (i < t.size()) {
        const auto [ch, length] = char_at(t, i);
        const bool has_next = i + 1 < t.size();
        if (text::is_white_space(ch)) {
            i += length;
        } else if (ch == U'/' && has_next && t[i + 1] == '*') {
            auto end = skip_block_comment(t, i);
            if (!end) return false;
            i = *end;
        } else if (ch == U'-' && has_next && t[i + 1] == '-') {
            while (i < t.size() && t[i] != '\n') ++i;
        } else if (ch == U'"') {
            if (follows_unicode_escape_prefix(tokens)) return false;
            auto end = closing_quote(t, i, '"', false);
            if (!end) return false;
            add(std::string(t.substr(i, *end + 1 - i)), i, *end + 1);
            i = *end + 1;
        } else if (ch == U'\'') {
            auto end = closing_quote(t, i, '\'', is_escape_string_start(t, i));
            if (!end) return false;
            add(std::string(literal_token), i, *end + 1);
            i = *end + 1;
        } else if (ch == U'$') {
            return false;
        } else if (unicode::is_word_start(ch)) {
            std::size_t end = i + length;
            while (end < t.size()) {
                const auto next = char_at(t, end);
                if (!unicode::is_word_continuation(next.value)) break;
                end += next.length;
            }
            add(unicode::to_upper(t.substr(i, end - i)), i, end);
            i = end;
        } else {
            add(std::string(t.substr(i, length)), i, i + length);
            i += length;
        }
    }
    return true;
}

std::atomic<std::uint64_t> scan_count{0};

}  // namespace

std::uint64_t texts_scanned() { return scan_count.load(std::memory_order_relaxed); }

ScannedText scan_sql(std::string text) {
    scan_count.fetch_add(1, std::memory_order_relaxed);
    ScannedText scanned{std::move(text), Tokens{}, {}};
    if (!tokenize(scanned.text, *scanned.tokens, scanned.spans)) {
        scanned.tokens.reset();
        scanned.spans.clear();
    }
    return scanned;
}

bool holds_no_token(std::string_view text) {
    Tokens tokens;
    std::vector<ByteSpan> spans;
    return tokenize(text, tokens, spans) && tokens.empty();
}

bool is_word_token(std::string_view token) {
    if (token.starts_with('"')) return true;
    for (std::size_t i = 0; i < token.size();) {
        const auto decoded = text::decode_utf8_at(token, i);
        if (!decoded || !unicode::is_word_continuation(decoded->value)) return false;
        i += decoded->length;
    }
    return true;
}

std::vector<Tokens> split_statements(const Tokens& tokens) {
    std::vector<Tokens> statements;
    Tokens current;
    for (const auto& token : tokens) {
        if (token == ";") {
            if (!current.empty()) statements.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(token);
        }
    }
    if (!current.empty()) statements.push_back(std::move(current));
    return statements;
}

}  // namespace sorvel::sql_text
