#pragma once

// The flat token scan behind every decision about the user's SQL. It never
// parses: whatever it cannot classify with certainty makes the whole text
// unscannable, and callers then treat the text as not simple. A request's
// text is scanned once (`scan_sql`); every check reads the scanned value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::sql_text {

// Words upper-cased, quoted identifiers as written, every string literal as
// "'literal'", any other character as its own token.
using Tokens = std::vector<std::string>;

inline constexpr std::string_view literal_token = "'literal'";

// Where a token stands in the text: bytes [begin, end).
struct ByteSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct ScannedText {
    std::string text;
    std::optional<Tokens> tokens;  // nothing: the text is unscannable (blank text: empty)
    std::vector<ByteSpan> spans;   // one per token
};

// The text with its tokens.
ScannedText scan_sql(std::string text);

// How many texts scan_sql has scanned in this process: a request scans its
// text once and every check after it reads that value, which tests count here.
std::uint64_t texts_scanned();

// True when `text` holds no token and scans: only white space and complete
// comments (or nothing).
bool holds_no_token(std::string_view text);

// True for a quoted identifier, or a token made only of word-continuation
// characters (the empty token included).
bool is_word_token(std::string_view token);

// The statements of a token list split at ";", empty ones dropped.
std::vector<Tokens> split_statements(const Tokens& tokens);

}  // namespace sorvel::sql_text
