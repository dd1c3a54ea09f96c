/*
 * Decides whether the strings, numbers and comparisons that a completion adds to SQL are backed by
 * the text around it. The SQL is lexed once without the completion, to collect facts, and once
 * with it, to test the tokens that overlap the inserted range. Comment bodies go through the same
 * lexer in comment mode, where number words and phrases such as "at least" also count as facts.
 * Numbers are compared in one normalized form, so 10 and 1e1 are equal. SQL that cannot be lexed
 * is refused, while an unreadable comment only makes the facts uncertain.
 */
#include "ai/inline/completion_lexer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

namespace sorvel::ai {
namespace {

using Kind = CompletionTokenKind;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// The cast matters because char may be signed. Bytes from 0x80 up count as word characters, which
// keeps multi-byte UTF-8 letters whole.
bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// ASCII only and independent of the locale; accented letters keep their case.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Words after which a sign starts a number instead of subtracting. They are lower case because
// word tokens are lowered before they are compared.
constexpr std::array<std::string_view, 13> sign_words{"by",   "or",    "and",   "not",    "when",   "then",     "else",
                                                      "where", "limit", "select", "values", "offset", "returning"};

// Tells a number's sign from an operator by the token before it: `a -1` gives a, - and 1, while
// `limit -1` gives limit and one negative number. A closing bracket, a number or a string before
// the sign also makes it an operator. Comments always allow the sign.
bool sign_allowed(const std::vector<CompletionToken>& tokens, bool comment_mode) {
    if (comment_mode || tokens.empty()) return true;
    const auto& previous = tokens.back();
    if (previous.kind == Kind::symbol) return previous.text != ")" && previous.text != "]";
    if (previous.kind == Kind::word) {
        return std::find(sign_words.begin(), sign_words.end(), previous.text) != sign_words.end();
    }
    return false;
}

// The end of a quoted run that opens at `open` (the quote character), or nothing.
std::optional<std::size_t> quoted_end(std::string_view text, std::size_t open, bool backslash_escapes) {
    const char quote = text[open];
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        // Skips the escaped character too, so \' does not close the string.
        if (backslash_escapes && text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] != quote) continue;
        // A doubled quote stands for one quote inside the run: 'it''s' opening at 0 ends at 7, one
        // past its last quote.
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return std::nullopt;
}

// Where a string or quoted identifier starts at `at`: its quote's position and whether backslashes escape.
struct QuoteStart {
    std::size_t quote = 0;
    bool escapes = false;
};

// Meant for the start of a token: in `min'x'` the word min is consumed first, so its n is not
// taken for a prefix. E'a\'b' has its quote one past `at` and lets backslashes escape; U&'a' has
// it two past and does not.
std::optional<QuoteStart> quote_start(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == '\'' || c == '"') return QuoteStart{at, false};
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    const char l = lower(c);
    if ((l == 'b' || l == 'e' || l == 'n' || l == 'x') && next == '\'') return QuoteStart{at + 1, l == 'e'};
    if (l == 'u' && next == '&' && at + 2 < text.size() && (text[at + 2] == '\'' || text[at + 2] == '"')) {
        return QuoteStart{at + 2, false};
    }
    return std::nullopt;
}

}  // namespace

// Gives equal values equal text: the significant digits without outer zeros, then e and a power of
// ten. "-1.50" has digits 150 and two decimals, so the power starts at -2; dropping the zero gives
// "-15e-1". Malformed or out-of-range input gives nothing.
std::optional<std::string> normalize_number(std::string_view literal) {
    std::size_t at = 0;
    const bool negative = !literal.empty() && literal[0] == '-';
    while (at < literal.size() && (literal[at] == '+' || literal[at] == '-')) ++at;
    literal.remove_prefix(at);
    std::string_view mantissa = literal;
    std::int64_t exponent = 0;
    if (const auto e = literal.find_first_of("eE"); e != std::string_view::npos) {
        mantissa = literal.substr(0, e);
        std::string_view power = literal.substr(e + 1);
        // from_chars accepts a minus but not a plus, so the plus has to go first.
        if (!power.empty() && power[0] == '+') power.remove_prefix(1);
        const bool signed_power = !power.empty() && power[0] == '-';
        const std::string_view digits = signed_power ? power.substr(1) : power;
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), digit)) return std::nullopt;
        const auto [end, error] = std::from_chars(power.data(), power.data() + power.size(), exponent);
        // An exponent too large for 64 bits ends here as well.
        if (error != std::errc() || end != power.data() + power.size()) return std::nullopt;
    }
    std::string digits;
    std::int64_t fraction = 0;
    bool after_point = false;
    for (const char c : mantissa) {
        if (c == '.' && !after_point) {
            after_point = true;
            continue;
        }
        if (!digit(c)) return std::nullopt;
        digits += c;
        if (after_point) ++fraction;
    }
    const auto first = digits.find_first_not_of('0');
    // Zero has a single form without sign or exponent, so 0.00, -0 and 0e5 all match.
    if (first == std::string::npos) return std::string("0");
    digits.erase(0, first);
    // Checked first because the subtraction below could otherwise overflow, which is undefined for
    // signed integers.
    if (exponent < std::numeric_limits<std::int64_t>::min() + fraction) return std::nullopt;
    std::int64_t power = exponent - fraction;
    // Stops at the leading digit at the latest, since that one is known not to be zero.
    while (digits.back() == '0') {
        digits.pop_back();
        if (power == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
        ++power;
    }
    // Bounds the normalized power, not the written exponent: 1e10000 passes and 1e10001 does not.
    if (power < -10000 || power > 10000) return std::nullopt;
    return (negative ? "-" : "") + digits + "e" + std::to_string(power);
}

// Splits text into tokens with byte offsets and sets SQL comments aside as plain bodies. Returns
// nothing when the text cannot be read with confidence, such as an open quote in SQL. In comment
// mode the input is itself a comment body, so comment markers are ordinary symbols and stray
// quotes are tolerated.
std::optional<LexedCompletion> lex_completion_sql(std::string_view text, bool comment_mode) {
    LexedCompletion lexed;
    auto& tokens = lexed.tokens;
    auto push = [&](Kind kind, std::string token_text, std::size_t start, std::size_t end) {
        tokens.push_back(CompletionToken{kind, std::move(token_text), start, end});
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        const char next = i + 1 < n ? text[i + 1] : '\0';
        if (separator(c)) {
            ++i;
            continue;
        }
        if (!comment_mode && c == '-' && next == '-') {
            std::size_t end = i + 2;
            while (end < n && text[end] != '\n' && text[end] != '\r') ++end;
            lexed.comments.emplace_back(text.substr(i + 2, end - i - 2));
            i = end;
            continue;
        }
        if (!comment_mode && c == '/' && next == '*') {
            std::size_t depth = 1;
            std::size_t at = i + 2;
            while (at < n && depth > 0) {
                if (text[at] == '/' && at + 1 < n && text[at + 1] == '*') {
                    ++depth;
                    at += 2;
                } else if (text[at] == '*' && at + 1 < n && text[at + 1] == '/') {
                    --depth;
                    at += 2;
                } else {
                    ++at;
                }
            }
            if (depth > 0) return std::nullopt;
            lexed.comments.emplace_back(text.substr(i + 2, at - 2 - (i + 2)));
            i = at;
            continue;
        }
        // An apostrophe between letters belongs to a word: "don't" becomes don and t, the pair
        // that has_negation looks for.
        if (comment_mode && c == '\'' && i > 0 && ascii_letter(text[i - 1]) && ascii_letter(next)) {
            ++i;
            continue;
        }
        if (const auto quoted = quote_start(text, i)) {
            const auto end = quoted_end(text, quoted->quote, quoted->escapes);
            if (!end) {
                // An open quote makes SQL unreadable, but in prose it is dropped together with any
                // prefix and reading goes on.
                if (!comment_mode) return std::nullopt;
                i = quoted->quote + 1;
                continue;
            }
            // The text keeps its quotes, prefix and case. A quoted identifier therefore cannot
            // equal a bare keyword, and 'A' and 'a' are different strings.
            const bool identifier = text[quoted->quote] == '"';
            push(identifier ? Kind::word : Kind::string, std::string(text.substr(i, *end - i)), i, *end);
            i = *end;
            continue;
        }
        if (c == '$') {
            // A parameter such as $1 is a word, so it is not tested as a number. For the same
            // reason "$5" in a comment does not make 5 known.
            if (digit(next)) {
                std::size_t end = i + 1;
                while (end < n && digit(text[end])) ++end;
                push(Kind::word, std::string(text.substr(i, end - i)), i, end);
                i = end;
                continue;
            }
            std::size_t tag_end = i + 1;
            while (tag_end < n && (ascii_letter(text[tag_end]) || digit(text[tag_end]) || text[tag_end] == '_')) {
                ++tag_end;
            }
            // A lone dollar sign fails in both modes; in a comment that leaves the facts
            // uncertain.
            if (tag_end >= n || text[tag_end] != '$') return std::nullopt;
            const std::string_view tag = text.substr(i, tag_end + 1 - i);
            // The closing tag must repeat the opening one exactly, including case, so `$q$it's$q$`
            // is one string and its inner quote means nothing.
            const auto close = text.find(tag, tag_end + 1);
            if (close == std::string_view::npos) return std::nullopt;
            const std::size_t end = close + tag.size();
            push(Kind::string, std::string(text.substr(i, end - i)), i, end);
            i = end;
            continue;
        }
        const bool point_digit = c == '.' && digit(next);
        const bool signed_start = (c == '+' || c == '-') &&
                                  (digit(next) || (next == '.' && i + 2 < n && digit(text[i + 2]))) &&
                                  sign_allowed(tokens, comment_mode);
        if (digit(c) || point_digit || signed_start) {
            std::size_t end = signed_start ? i + 1 : i;
            while (end < n && digit(text[end])) ++end;
            if (end < n && text[end] == '.') {
                ++end;
                while (end < n && digit(text[end])) ++end;
            }
            if (end < n && (text[end] == 'e' || text[end] == 'E')) {
                std::size_t power = end + 1;
                if (power < n && (text[power] == '+' || text[power] == '-')) ++power;
                // The exponent is taken only if a digit follows. In `2e` the e is left over and
                // the next check refuses the text.
                if (power < n && digit(text[power])) {
                    end = power;
                    while (end < n && digit(text[end])) ++end;
                }
            }
            // Digits that run into a word, as in 12abc, 1_000 or "30d", fail the whole text rather
            // than being split into a number and a word.
            if (end < n && (ascii_letter(text[end]) || digit(text[end]) || text[end] == '$' || text[end] == '_' ||
                            non_ascii(text[end]))) {
                return std::nullopt;
            }
            auto normalized = normalize_number(text.substr(i, end - i));
            if (!normalized) return std::nullopt;
            // The token's text is normalized, but its offsets still point at the number as
            // written, which the overlap test depends on.
            push(Kind::number, std::move(*normalized), i, end);
            i = end;
            continue;
        }
        if (ascii_letter(c) || c == '_' || non_ascii(c)) {
            std::size_t end = i;
            while (end < n && (ascii_letter(text[end]) || digit(text[end]) || text[end] == '$' || text[end] == '_' ||
                               non_ascii(text[end]))) {
                ++end;
            }
            std::string word(text.substr(i, end - i));
            for (char& letter : word) letter = lower(letter);
            // UESCAPE changes the escape character of the U& string before it, so that string can
            // no longer be judged by its own text.
            if (!comment_mode && word == "uescape") return std::nullopt;
            push(Kind::word, std::move(word), i, end);
            i = end;
            continue;
        }
        // Taken as one token; otherwise <= would look like < followed by something that is not a
        // number.
        if ((c == '<' && (next == '=' || next == '>')) || ((c == '>' || c == '!') && next == '=')) {
            push(Kind::symbol, std::string(text.substr(i, 2)), i, i + 2);
            i += 2;
            continue;
        }
        push(Kind::symbol, std::string(1, c), i, i + 1);
        ++i;
    }
    return lexed;
}

std::optional<std::string> number_word_value(std::string_view word) {
    static constexpr std::pair<std::string_view, std::string_view> words[] = {
        {"zero", "0"},      {"one", "1"},        {"two", "2"},        {"three", "3"},    {"four", "4"},
        {"five", "5"},      {"six", "6"},        {"seven", "7"},      {"eight", "8"},    {"nine", "9"},
        {"ten", "10"},      {"eleven", "11"},    {"twelve", "12"},    {"thirteen", "13"}, {"fourteen", "14"},
        {"fifteen", "15"},  {"sixteen", "16"},   {"seventeen", "17"}, {"eighteen", "18"}, {"nineteen", "19"},
        {"twenty", "20"},   {"thirty", "30"},    {"forty", "40"},     {"fifty", "50"},   {"sixty", "60"},
        {"seventy", "70"},  {"eighty", "80"},    {"ninety", "90"}};
    std::string lowered(word);
    for (char& c : lowered) c = lower(c);
    for (const auto& [name, digits] : words) {
        if (lowered == name) return std::string(digits);
    }
    return std::nullopt;
}

// True for neighbours that would change a number word's value, including other number words:
// "twenty-five", "five hundred" and "minus two" all contain one.
bool is_number_modifier(const CompletionToken& token) {
    if (token.kind == Kind::symbol) return token.text == "-";
    if (token.kind != Kind::word) return false;
    if (number_word_value(token.text)) return true;
    static constexpr std::array<std::string_view, 26> modifiers{
        "or",     "and",    "per",   "half",    "plus",    "point",    "third",    "dozen",    "minus",
        "fifth",  "sixth",  "ninth", "tenth",   "second",  "fourth",   "eighth",   "hundred",  "million",
        "billion", "quarter", "seventh", "percent", "thousand", "negative", "hundredth", "thousandth"};
    return std::find(modifiers.begin(), modifiers.end(), token.text) != modifiers.end();
}

std::optional<std::string> comparison_operator(const CompletionToken& token) {
    if (token.kind != Kind::symbol) return std::nullopt;
    const auto& t = token.text;
    if (t == "<" || t == "=" || t == ">" || t == "<=" || t == ">=") return t;
    // Both spellings of "not equal" become one, so a comment may use either.
    if (t == "!=" || t == "<>") return std::string("!=");
    return std::nullopt;
}

namespace {

struct Phrase {
    std::array<std::string_view, 5> words;
    // How many of the five slots are in use; the rest are empty.
    std::size_t length;
    std::string_view op;
};

// The first match wins, so longer phrases must come before their own beginnings: "greater than or
// equal to 5" would otherwise stop at "greater than" and find "or" where the number should be.
constexpr Phrase phrases[] = {
    {{"greater", "than", "or", "equal", "to"}, 5, ">="},
    {{"less", "than", "or", "equal", "to"}, 5, "<="},
    {{"greater", "than"}, 2, ">"},
    {{"more", "than"}, 2, ">"},
    {{"less", "than"}, 2, "<"},
    {{"fewer", "than"}, 2, "<"},
    {{"at", "least"}, 2, ">="},
    {{"at", "most"}, 2, "<="},
    {{"equal", "to"}, 2, "="},
    {{"equals"}, 1, "="},
    {{"exactly"}, 1, "="},
    {{"above"}, 1, ">"},
    {{"over"}, 1, ">"},
    {{"below"}, 1, "<"},
    {{"under"}, 1, "<"},
};

bool is_word(const CompletionToken& token, std::string_view text) {
    return token.kind == Kind::word && token.text == text;
}

// A number word that stands for its digits: no modifier on either side.
std::optional<std::string> counted_number_word(const std::vector<CompletionToken>& tokens, std::size_t k) {
    if (tokens[k].kind != Kind::word) return std::nullopt;
    auto digits = number_word_value(tokens[k].text);
    if (!digits) return std::nullopt;
    // Ambiguous wording yields no number at all: "one hundred" does not give 1, and "five or six"
    // gives neither.
    if (k > 0 && is_number_modifier(tokens[k - 1])) return std::nullopt;
    if (k + 1 < tokens.size() && is_number_modifier(tokens[k + 1])) return std::nullopt;
    // Normalized like lexed numbers, so "ten" equals a written 10.
    return normalize_number(*digits);
}

// Part of a list of digits such as 1,000.
bool in_digit_list(const std::vector<CompletionToken>& tokens, std::size_t k) {
    auto comma = [&](std::size_t at) { return tokens[at].kind == Kind::symbol && tokens[at].text == ","; };
    // Finds a number and comma on either side, so both parts of 1,000 are caught. Spaces leave no
    // tokens, so "1, 2" counts as a list too.
    if (k + 2 < tokens.size() && comma(k + 1) && tokens[k + 2].kind == Kind::number) return true;
    return k >= 2 && comma(k - 1) && tokens[k - 2].kind == Kind::number;
}

bool has_negation(const std::vector<CompletionToken>& tokens) {
    static constexpr std::array<std::string_view, 6> plain{"no", "not", "never", "avoid", "cannot", "without"};
    static constexpr std::array<std::string_view, 11> contracted{"don",  "can",  "won",  "isn",   "didn",   "aren",
                                                                 "wasn", "doesn", "weren", "mustn", "shouldn"};
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind != Kind::word) continue;
        const auto& word = tokens[k].text;
        if (std::find(plain.begin(), plain.end(), word) != plain.end()) return true;
        if (std::find(contracted.begin(), contracted.end(), word) != contracted.end() && k + 1 < tokens.size() &&
            is_word(tokens[k + 1], "t")) {
            return true;
        }
    }
    return false;
}

struct LiteralFacts {
    // Numbers are held in normalized form and strings with their quotes, the same texts the lexer
    // puts in tokens.
    std::set<std::pair<Kind, std::string>> known;
    std::set<std::pair<std::string, std::string>> comparisons;
    // Set when a comment is unreadable, compares without a usable number or contains a negation.
    // The completion may then not add or complete a comparison with a number.
    bool uncertain = false;
};

// Collects literals in a first pass and comparisons in a second. "at least 18" adds the known
// number 18e0 and the pair >= with 18e0.
void read_comment(LiteralFacts& facts, std::string_view comment) {
    const auto lexed = lex_completion_sql(comment, true);
    if (!lexed) {
        facts.uncertain = true;
        return;
    }
    const auto& tokens = lexed->tokens;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const auto& token = tokens[k];
        if (token.kind == Kind::string) facts.known.emplace(Kind::string, token.text);
        // Comes after the string case, so strings in a list still count, while 1,000 adds neither
        // of its halves as a number.
        if (in_digit_list(tokens, k)) continue;
        if (token.kind == Kind::number) facts.known.emplace(Kind::number, token.text);
        else if (auto value = counted_number_word(tokens, k)) facts.known.emplace(Kind::number, std::move(*value));
    }
    for (std::size_t at = 0; at < tokens.size();) {
        std::optional<std::string> op;
        std::size_t after = at;
        for (const auto& phrase : phrases) {
            // Keeps the word lookups below inside the token list.
            if (at + phrase.length > tokens.size()) continue;
            bool matched = true;
            for (std::size_t w = 0; w < phrase.length && matched; ++w) matched = is_word(tokens[at + w], phrase.words[w]);
            if (matched) {
                op = std::string(phrase.op);
                after = at + phrase.length;
                break;
            }
        }
        if (!op) {
            op = comparison_operator(tokens[at]);
            after = at + 1;
        }
        if (!op) {
            ++at;
            continue;
        }
        std::optional<std::string> number;
        // "over 1,000" is treated as having no usable number, since its parts are not the value
        // meant.
        if (after < tokens.size() && !in_digit_list(tokens, after)) {
            if (tokens[after].kind == Kind::number) number = tokens[after].text;
            else number = counted_number_word(tokens, after);
        }
        if (number) facts.comparisons.emplace(*op, *number);
        else facts.uncertain = true;
        at = after;
    }
    // "not above 5" has just been recorded as > 5, the opposite of what it says, so a negation
    // anywhere in the comment casts doubt on the comparisons.
    if (has_negation(tokens)) facts.uncertain = true;
}

}  // namespace

// Returns true when the completion may stand. Its literals must already be known, and if the
// comments state comparisons, its own must agree with them.
bool check_completion_literals(std::string_view completion, std::string_view prefix, std::string_view suffix) {
    // Facts come from the text without the completion, so it cannot vouch for its own literals.
    const std::string without = std::string(prefix) + std::string(suffix);
    const std::string with = std::string(prefix) + std::string(completion) + std::string(suffix);
    const auto before = lex_completion_sql(without, false);
    const auto after = lex_completion_sql(with, false);
    if (!before || !after) return false;

    LiteralFacts facts;
    for (const auto& token : before->tokens) {
        if (token.kind == Kind::number || token.kind == Kind::string) facts.known.emplace(token.kind, token.text);
    }
    // Only comments already present are read; those the completion brings add no facts.
    for (const auto& comment : before->comments) read_comment(facts, comment);

    const auto& tokens = after->tokens;
    if (tokens.empty()) return true;
    const std::size_t start = prefix.size();
    const std::size_t end = start + completion.size();
    // Sharing one byte is enough. Adding 0 after `limit 1` creates the token 10, which reaches
    // into the inserted range and is checked as a new number.
    auto touches = [&](const CompletionToken& token) { return token.start < end && token.end > start; };
    const bool comparisons_matter = !facts.comparisons.empty() || facts.uncertain;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const auto& token = tokens[k];
        if ((token.kind == Kind::number || token.kind == Kind::string) && touches(token) &&
            !facts.known.contains({token.kind, token.text})) {
            return false;
        }
        // Once comments speak of comparisons, an operator must be followed by a number that can be
        // checked, so `age > $1` and `a.id = b.id` are refused as well.
        if (comparisons_matter && touches(token) && comparison_operator(token) &&
            (k + 1 >= tokens.size() || tokens[k + 1].kind != Kind::number)) {
            return false;
        }
        if (token.kind == Kind::number && k > 0) {
            const auto op = comparison_operator(tokens[k - 1]);
            // Tests the pair if either half was touched, so adding just the number after an
            // existing operator is covered.
            if (op && (touches(token) || touches(tokens[k - 1]))) {
                if (facts.uncertain) return false;
                // With the comment "at least 18", `age >= 18` passes and `age > 18` fails although
                // 18 itself is known.
                if (!facts.comparisons.empty() && !facts.comparisons.contains({*op, token.text})) return false;
            }
        }
    }
    return true;
}

}  // namespace sorvel::ai
