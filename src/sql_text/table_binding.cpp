#include "sql_text/table_binding.hpp"

#include <vector>

namespace sorvel::sql_text {
namespace {

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

bool is_word_byte(unsigned char b, bool continuation) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b >= 0x80 ||
           (continuation && b == '$');
}

// Byte spans of tokens; this runs only on texts the full scanner already
// accepted, so unclosed spans simply run to the end.
std::vector<Span> byte_tokens(std::string_view t) {
    std::vector<Span> spans;
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(t[i]);
        const bool has_next = i + 1 < n;
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r') {
            ++i;
        } else if (b == '-' && has_next && t[i + 1] == '-') {
            while (i < n && t[i] != '\n') ++i;
        } else if (b == '/' && has_next && t[i + 1] == '*') {
            std::size_t depth = 1;
            i += 2;
            while (i < n && depth > 0) {
                if (i + 1 < n && t[i] == '*' && t[i + 1] == '/') {
                    --depth;
                    i += 2;
                } else if (i + 1 < n && t[i] == '/' && t[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else {
                    ++i;
                }
            }
        } else if (b == '\'' || b == '"') {
            std::size_t j = i + 1;
            while (j < n) {
                if (t[j] == t[i]) {
                    if (j + 1 < n && t[j + 1] == t[i]) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            spans.push_back({i, j});
            i = j;
        } else if (is_word_byte(b, false)) {
            std::size_t j = i + 1;
            while (j < n && is_word_byte(static_cast<unsigned char>(t[j]), true)) ++j;
            spans.push_back({i, j});
            i = j;
        } else {
            spans.push_back({i, i + 1});
            ++i;
        }
    }
    return spans;
}

bool equals_ascii_folded(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != lower_word[i]) return false;
    }
    return true;
}

}  // namespace

std::expected<std::string, std::string> bind_pageable_table(std::string_view text, std::string_view replacement) {
    const auto spans = byte_tokens(text);
    auto token = [&](std::size_t k) { return text.substr(spans[k].begin, spans[k].end - spans[k].begin); };

    std::size_t k = 0;
    while (k < spans.size() && !equals_ascii_folded(token(k), "from")) ++k;
    if (k == spans.size()) return std::unexpected(std::string(no_pageable_table));
    ++k;
    if (k < spans.size() && equals_ascii_folded(token(k), "only")) ++k;
    if (k >= spans.size()) return std::unexpected(std::string(pageable_table_missing));

    const std::size_t first = k;
    std::size_t last = k;
    if (k + 1 < spans.size() && token(k + 1) == ".") {
        if (k + 2 >= spans.size()) return std::unexpected(std::string(pageable_table_invalid));
        last = k + 2;
    }

    std::string bound;
    bound.reserve(text.size() + replacement.size());
    bound.append(text.substr(0, spans[first].begin));
    bound.append(replacement);
    std::size_t rest = spans[last].end;
    for (std::size_t s = last + 1; s < spans.size(); ++s) {
        if (token(s) == ";") {
            bound.append(text.substr(rest, spans[s].begin - rest));
            rest = spans[s].end;
            break;
        }
    }
    bound.append(text.substr(rest));
    return bound;
}

}  // namespace sorvel::sql_text
