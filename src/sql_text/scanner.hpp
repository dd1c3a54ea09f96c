#pragma once

// The flat token scan behind every decision about the user's SQL. It never
// parses: whatever it cannot classify with certainty makes the whole text
// unscannable, and callers then treat the text as not simple.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::sql_text {

// Words upper-cased, quoted identifiers as written, every string literal as
// "'literal'", any other character as its own token.
using Tokens = std::vector<std::string>;

inline constexpr std::string_view literal_token = "'literal'";

// The tokens of `text`, or nothing when the text is unscannable. Blank text
// gives an empty list.
std::optional<Tokens> tokenize_sql(std::string_view text);

// True for a quoted identifier, or a token made only of word-continuation
// characters (the empty token included).
bool is_word_token(std::string_view token);

// The statements of a token list split at ";", empty ones dropped.
std::vector<Tokens> split_statements(const Tokens& tokens);

}  // namespace sorvel::sql_text
