#include "sql_text/scanner.hpp"

#include "sql_text/unicode_text.hpp"

namespace sorvel::sql_text {
namespace {

using Chars = std::vector<char32_t>;

std::string encode(const Chars& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) unicode::append_utf8(out, chars[i]);
    return out;
}

// Index just past the closing pair of a (nesting) block comment opened at `at`.
std::optional<std::size_t> skip_block_comment(const Chars& c, std::size_t at) {
    std::size_t depth = 1;
    std::size_t i = at + 2;
    while (depth > 0) {
        if (i >= c.size()) return std::nullopt;
        const bool pair = i + 1 < c.size();
        if (pair && c[i] == U'*' && c[i + 1] == U'/') {
            --depth;
            i += 2;
        } else if (pair && c[i] == U'/' && c[i + 1] == U'*') {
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
std::optional<std::size_t> closing_quote(const Chars& c, std::size_t at, char32_t quote, bool refuse_backslash) {
    for (std::size_t i = at + 1; i < c.size(); ++i) {
        if (refuse_backslash && c[i] == U'\\') return std::nullopt;
        if (c[i] != quote) continue;
        if (i + 1 < c.size() && c[i + 1] == quote) {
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

bool is_escape_string_start(const Chars& c, std::size_t apostrophe) {
    if (apostrophe == 0) return false;
    const char32_t prefix = c[apostrophe - 1];
    if (prefix != U'E' && prefix != U'e') return false;
    return apostrophe == 1 || !unicode::is_word_continuation(c[apostrophe - 2]);
}

}  // namespace

std::optional<Tokens> tokenize_sql(std::string_view text) {
    auto decoded = unicode::decode_utf8(text);
    if (!decoded) return std::nullopt;
    const Chars& c = *decoded;
    Tokens tokens;
    std::size_t i = 0;
    while (i < c.size()) {
        const char32_t ch = c[i];
        const bool has_next = i + 1 < c.size();
        if (unicode::is_white_space(ch)) {
            ++i;
        } else if (ch == U'/' && has_next && c[i + 1] == U'*') {
            auto end = skip_block_comment(c, i);
            if (!end) return std::nullopt;
            i = *end;
        } else if (ch == U'-' && has_next && c[i + 1] == U'-') {
            while (i < c.size() && c[i] != U'\n') ++i;
        } else if (ch == U'"') {
            if (follows_unicode_escape_prefix(tokens)) return std::nullopt;
            auto end = closing_quote(c, i, U'"', false);
            if (!end) return std::nullopt;
            tokens.push_back(encode(c, i, *end + 1));
            i = *end + 1;
        } else if (ch == U'\'') {
            auto end = closing_quote(c, i, U'\'', is_escape_string_start(c, i));
            if (!end) return std::nullopt;
            tokens.emplace_back(literal_token);
            i = *end + 1;
        } else if (ch == U'$') {
            return std::nullopt;
        } else if (unicode::is_word_start(ch)) {
            std::size_t end = i + 1;
            while (end < c.size() && unicode::is_word_continuation(c[end])) ++end;
            tokens.push_back(unicode::to_upper(encode(c, i, end)));
            i = end;
        } else {
            tokens.push_back(encode(c, i, i + 1));
            ++i;
        }
    }
    return tokens;
}

bool is_word_token(std::string_view token) {
    if (token.starts_with('"')) return true;
    auto decoded = unicode::decode_utf8(token);
    if (!decoded) return false;
    for (char32_t ch : *decoded) {
        if (!unicode::is_word_continuation(ch)) return false;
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
