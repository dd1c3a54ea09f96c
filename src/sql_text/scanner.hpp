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

// One statement as the server cuts the text: from the first byte of its
// first token to the end of its last, without the ";" that ends it.
struct StatementSpan {
    ByteSpan bytes;
    Tokens head;  // its first tokens, at most `statement_head_tokens`
};
inline constexpr std::size_t statement_head_tokens = 4;

struct ScannedText {
    std::string text;
    std::optional<Tokens> tokens;  // nothing: the text is unscannable (blank text: empty)
    std::vector<ByteSpan> spans;   // one per token
    // Where the statements stand, also in text the token list gives up on (a
    // dollar quote, an escape string, a parameter; an open quote or comment
    // runs to the end, as on the server). Nothing only for text that is not UTF-8.
    std::optional<std::vector<StatementSpan>> statements;
};

// The text with its tokens. `standard_strings` is the session's
// standard_conforming_strings: off, a backslash in a plain literal escapes
// the next character. The server reads a whole text with the value in force
// when it arrives, so a SET inside the text does not change how it is read.
ScannedText scan_sql(std::string text, bool standard_strings = true);

// How many texts scan_sql has scanned in this process: a request scans its
// text once and every check after it reads that value, which tests count here.
std::uint64_t texts_scanned();

// True when `text` holds no token and scans: only white space and complete
// comments (or nothing).
bool holds_no_token(std::string_view text);

// True for a quoted identifier, or a token made only of word-continuation
// characters (the empty token included).
bool is_word_token(std::string_view token);

// The statements of a token list split at each ";" that ends one (not inside
// parentheses, nor inside a BEGIN ATOMIC ... END body), empty ones dropped.
std::vector<Tokens> split_statements(const Tokens& tokens);

}  // namespace sorvel::sql_text
