#include "sql_text/scanner.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "common/utf8.hpp"
#include "sql_text/unicode_text.hpp"

namespace sorvel::sql_text {
namespace {

// The character at `at` of a text already checked to be UTF-8. ASCII bytes
// never occur inside a longer sequence, so the scan compares them as bytes.
text::CodePoint char_at(std::string_view t, std::size_t at) { return *text::decode_utf8_at(t, at); }

// The character that ends just before `at` (at > 0).
char32_t char_before(std::string_view t, std::size_t at) {
    std::size_t begin = at - 1;
    while (begin > 0 && (static_cast<unsigned char>(t[begin]) & 0xC0) == 0x80) --begin;
    return char_at(t, begin).value;
}

// A character the server's lexer takes into an identifier: ASCII letters,
// digits, "_", "$", and every character beyond ASCII.
bool is_server_identifier_char(char32_t c) {
    return c >= 0x80 || c == U'_' || c == U'$' || (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') ||
           (c >= U'A' && c <= U'Z');
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A character that may start, or continue, a dollar-quote tag.
bool is_tag_char(unsigned char c, bool first) {
    return c >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

// What one pass over a text found. An open quote or comment runs to the end
// of the text, as the server reads it (and then refuses it).
struct Lexed {
    Tokens tokens;
    std::vector<ByteSpan> spans;
    bool certain = true;   // nothing the token list gives up on
    bool complete = true;  // every quote and comment closed

    void add(std::string token, std::size_t begin, std::size_t end) {
        tokens.push_back(std::move(token));
        spans.push_back({begin, end});
    }
};

// Just past the closing pair of a (nesting) block comment opened at `at`.
std::size_t skip_block_comment(std::string_view t, std::size_t at, Lexed& lexed) {
    std::size_t depth = 1;
    std::size_t i = at + 2;
    while (depth > 0) {
        if (i >= t.size()) {
            lexed.complete = false;
            return t.size();
        }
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

// Just past the closing quote of a quoted span opened at `at`; a doubled quote
// does not close it, and where `backslash` holds a backslash escapes the next
// byte (`saw_backslash` tells whether one did).
std::size_t skip_quoted(std::string_view t, std::size_t at, char quote, bool backslash, bool& saw_backslash,
                        Lexed& lexed) {
    for (std::size_t i = at + 1; i < t.size(); ++i) {
        if (backslash && t[i] == '\\') {
            saw_backslash = true;
            ++i;
            continue;
        }
        if (t[i] != quote) continue;
        if (i + 1 < t.size() && t[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    lexed.complete = false;
    return t.size();
}

bool follows_unicode_escape_prefix(const Tokens& tokens) {
    if (tokens.size() < 2) return false;
    return tokens[tokens.size() - 2] == "U" && tokens.back() == "&";
}

// Whether the apostrophe at `at` opens an escape string: it follows an E that
// stands alone. The token rule and the server's lexer differ only after a
// character beyond ASCII that is no word character; there the server's
// reading counts and the token list gives up.
bool opens_escape_string(std::string_view t, std::size_t at, Lexed& lexed) {
    if (at == 0 || (t[at - 1] != 'E' && t[at - 1] != 'e')) return false;
    if (at == 1) return true;
    const char32_t before = char_before(t, at - 1);
    const bool word_rule = !unicode::is_word_continuation(before);
    const bool server_rule = !is_server_identifier_char(before);
    if (word_rule != server_rule) lexed.certain = false;
    return server_rule;
}

// The dollar sign at `at`, outside a word: a parameter, a dollar-quoted string,
// or a lone symbol. Every one of them makes the token list give up. Answers
// the index just past what it read.
std::size_t read_dollar(std::string_view t, std::size_t at, Lexed& lexed) {
    lexed.certain = false;
    // After a character beyond ASCII the server reads the dollar as part of an identifier.
    if (at > 0 && char_before(t, at) >= 0x80) {
        lexed.add("$", at, at + 1);
        return at + 1;
    }
    std::size_t end = at + 1;
    if (end < t.size() && is_ascii_digit(t[end])) {
        while (end < t.size() && is_ascii_digit(t[end])) ++end;
        lexed.add(std::string(t.substr(at, end - at)), at, end);
        return end;
    }
    while (end < t.size() && is_tag_char(static_cast<unsigned char>(t[end]), end == at + 1)) ++end;
    if (end >= t.size() || t[end] != '$') {
        lexed.add("$", at, at + 1);
        return at + 1;
    }
    const std::string_view tag = t.substr(at, end + 1 - at);
    const std::size_t close = t.find(tag, end + 1);
    const std::size_t past = close == std::string_view::npos ? t.size() : close + tag.size();
    if (close == std::string_view::npos) lexed.complete = false;
    lexed.add(std::string(literal_token), at, past);
    return past;
}

// Every token of `t` and where it stands, read as the server reads it.
void lex(std::string_view t, bool standard_strings, Lexed& lexed) {
    std::size_t i = 0;
    while (i < t.size()) {
        const auto [ch, length] = char_at(t, i);
        const bool has_next = i + 1 < t.size();
        if (text::is_white_space(ch)) {
            i += length;
        } else if (ch == U'/' && has_next && t[i + 1] == '*') {
            i = skip_block_comment(t, i, lexed);
        } else if (ch == U'-' && has_next && t[i + 1] == '-') {
            // The server ends a line comment at a carriage return as well.
            while (i < t.size() && t[i] != '\n' && t[i] != '\r') ++i;
        } else if (ch == U'"') {
            if (follows_unicode_escape_prefix(lexed.tokens)) lexed.certain = false;
            bool unused = false;
            const std::size_t end = skip_quoted(t, i, '"', false, unused, lexed);
            lexed.add(std::string(t.substr(i, end - i)), i, end);
            i = end;
        } else if (ch == U'\'') {
            const bool escape = opens_escape_string(t, i, lexed);
            bool saw_backslash = false;
            const std::size_t end = skip_quoted(t, i, '\'', escape || !standard_strings, saw_backslash, lexed);
            if (saw_backslash) lexed.certain = false;
            lexed.add(std::string(literal_token), i, end);
            i = end;
        } else if (ch == U'$') {
            i = read_dollar(t, i, lexed);
        } else if (unicode::is_word_start(ch)) {
            // A number ends before a dollar sign, which may open a quote there.
            const bool number = is_ascii_digit(t[i]);
            std::size_t end = i + length;
            while (end < t.size()) {
                const auto next = char_at(t, end);
                if (!unicode::is_word_continuation(next.value)) break;
                if (number && next.value == U'$') {
                    lexed.certain = false;
                    break;
                }
                end += next.length;
            }
            lexed.add(unicode::to_upper(t.substr(i, end - i)), i, end);
            i = end;
        } else {
            lexed.add(std::string(t.substr(i, length)), i, i + length);
            i += length;
        }
    }
}

using TokenRange = std::pair<std::size_t, std::size_t>;

// Whether the statement starting at `start` is CREATE [OR REPLACE] FUNCTION or
// PROCEDURE: the only statement whose body may be BEGIN ATOMIC ... END.
bool creates_routine(const Tokens& tokens, std::size_t start) {
    auto at = [&](std::size_t i) {
        return start + i < tokens.size() ? std::string_view(tokens[start + i]) : std::string_view();
    };
    if (at(0) != "CREATE") return false;
    const std::size_t kind = at(1) == "OR" && at(2) == "REPLACE" ? 3 : 1;
    return at(kind) == "FUNCTION" || at(kind) == "PROCEDURE";
}

// Token ranges [first, last) of the statements: a ";" ends one only outside
// parentheses (a rule's action list, a function call) and outside the
// BEGIN ATOMIC ... END body of a routine, whose CASE ... END pairs do not
// close it. Square brackets do not nest statements. Empty statements are dropped.
std::vector<TokenRange> statement_ranges(const Tokens& tokens) {
    std::vector<TokenRange> ranges;
    std::size_t start = 0;
    std::size_t parentheses = 0;
    std::size_t atomic = 0;
    std::size_t cases = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (token == ";" && parentheses == 0 && atomic == 0) {
            if (i > start) ranges.emplace_back(start, i);
            start = i + 1;
            cases = 0;
        } else if (token == "(") {
            ++parentheses;
        } else if (token == ")") {
            if (parentheses > 0) --parentheses;
        } else if (token == "ATOMIC" && i > start && tokens[i - 1] == "BEGIN" && creates_routine(tokens, start)) {
            ++atomic;
        } else if (atomic > 0 && token == "CASE") {
            ++cases;
        } else if (atomic > 0 && token == "END") {
            if (cases > 0) {
                --cases;
            } else {
                --atomic;
            }
        }
    }
    if (start < tokens.size()) ranges.emplace_back(start, tokens.size());
    return ranges;
}

std::atomic<std::uint64_t> scan_count{0};

}  // namespace

std::uint64_t texts_scanned() { return scan_count.load(std::memory_order_relaxed); }

ScannedText scan_sql(std::string text, bool standard_strings) {
    scan_count.fetch_add(1, std::memory_order_relaxed);
    ScannedText scanned{std::move(text), std::nullopt, {}, std::nullopt};
    if (!text::is_utf8(scanned.text)) return scanned;
    Lexed lexed;
    lex(scanned.text, standard_strings, lexed);
    std::vector<StatementSpan> statements;
    for (const auto& [first, last] : statement_ranges(lexed.tokens)) {
        StatementSpan statement{{lexed.spans[first].begin, lexed.spans[last - 1].end}, {}};
        const std::size_t head_end = std::min(last, first + statement_head_tokens);
        statement.head.assign(lexed.tokens.begin() + static_cast<std::ptrdiff_t>(first),
                              lexed.tokens.begin() + static_cast<std::ptrdiff_t>(head_end));
        statements.push_back(std::move(statement));
    }
    scanned.statements = std::move(statements);
    if (lexed.certain && lexed.complete) {
        scanned.tokens = std::move(lexed.tokens);
        scanned.spans = std::move(lexed.spans);
    }
    return scanned;
}

bool holds_no_token(std::string_view text) {
    if (!text::is_utf8(text)) return false;
    Lexed lexed;
    lex(text, true, lexed);
    return lexed.complete && lexed.tokens.empty();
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
    for (const auto& [first, last] : statement_ranges(tokens)) {
        statements.emplace_back(tokens.begin() + static_cast<std::ptrdiff_t>(first),
                                tokens.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return statements;
}

}  // namespace sorvel::sql_text
