/*
 * Builds the new text by cutting the scanned SELECT at byte spans: a token index finds the table
 * reference, the span at the same index gives its place, and everything around it is copied with
 * its spelling, spacing and comments intact.
 */
#include "sql_text/table_binding.hpp"

namespace sorvel::sql_text {

std::expected<std::string, std::string> bind_pageable_table(const ScannedText& scanned, std::string_view replacement) {
    if (!scanned.tokens) return std::unexpected(std::string(no_pageable_table));
    const Tokens& tokens = *scanned.tokens;
    const auto& spans = scanned.spans;
    const std::string_view text = scanned.text;

    std::size_t k = 0;
    while (k < tokens.size() && tokens[k] != "FROM") ++k;
    if (k == tokens.size()) return std::unexpected(std::string(no_pageable_table));
    ++k;
    if (k < tokens.size() && tokens[k] == "ONLY") ++k;
    if (k >= tokens.size()) return std::unexpected(std::string(pageable_table_missing));

    // For `FROM t`, first and last are the same token; for `FROM s.t`, last lies two tokens on, so
    // the qualifier, dot and name are replaced together.
    const std::size_t first = k;
    std::size_t last = k;
    if (k + 1 < tokens.size() && tokens[k + 1] == ".") {
        if (k + 2 >= tokens.size()) return std::unexpected(std::string(pageable_table_invalid));
        last = k + 2;
    }

    std::string bound;
    bound.reserve(text.size() + replacement.size());
    bound.append(text.substr(0, spans[first].begin));
    bound.append(replacement);
    std::size_t rest = spans[last].end;
    // Only the first ";" after the reference is dropped; what follows it, such as a trailing
    // comment, is still copied.
    for (std::size_t s = last + 1; s < tokens.size(); ++s) {
        if (tokens[s] == ";") {
            bound.append(text.substr(rest, spans[s].begin - rest));
            rest = spans[s].end;
            break;
        }
    }
    bound.append(text.substr(rest));
    return bound;
}

}  // namespace sorvel::sql_text
