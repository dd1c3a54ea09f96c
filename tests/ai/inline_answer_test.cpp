/*
 * Checks the steps between a model's raw reply and the text offered at the cursor. The lexer turns
 * SQL or comment prose into tokens with normalized numbers; the literal check compares a
 * completion's values and comparisons with what the text around the cursor describes; the parser
 * strips fences and text that repeats the prefix or suffix, or rejects the reply. The tests are
 * mostly tables of inputs, and the functions share no state between calls.
 */
#include <string>

#include <gtest/gtest.h>

#include "ai/inline/completion_lexer.hpp"
#include "ai/inline/inline_answer.hpp"

namespace sorvel::ai {
namespace {

std::string kinds_and_texts(std::string_view text, bool comment_mode) {
    const auto lexed = lex_completion_sql(text, comment_mode);
    if (!lexed) return "fails";
    std::string out;
    for (const auto& token : lexed->tokens) {
        // Indexed by the enum's numeric value, so the letters must follow the order of the token
        // kinds: number, string, word, symbol. A new or moved kind needs a change here, or the
        // index picks a wrong letter or runs past the array.
        static constexpr const char* names[] = {"N", "S", "W", "Y"};
        out += std::string(names[static_cast<int>(token.kind)]) + ":" + token.text + " ";
    }
    return out;
}

TEST(CompletionLexer, KeepsLiteralsAndSplitsTheRest) {
    struct Case {
        const char* text;
        bool comment_mode;
        const char* tokens;
    };
    // A minus joins the number after an operator or LIMIT ("x = -5" gives N:-5e0) but stays a
    // symbol after another word ("a -5"). Comment mode reads prose: a stray quote is skipped
    // instead of failing, and "-5" is signed even after a number. Plain words are lower-cased,
    // quoted ones and strings keep their spelling.
    const Case cases[] = {
        {"SELECT a FROM t WHERE x >= 10.0", false, "W:select W:a W:from W:t W:where W:x Y:>= N:1e1 "},
        {"x = -5", false, "W:x Y:= N:-5e0 "},
        {"a -5", false, "W:a Y:- N:5e0 "},
        {"limit -5", false, "W:limit N:-5e0 "},
        {"- 5 -5", true, "Y:- N:5e0 N:-5e0 "},
        {"1abc", false, "fails"},
        {"'open", false, "fails"},
        {"'open", true, "W:open "},
        {"don't", true, "W:don W:t "},
        {"E'a\\'b' U&\"Col\" $1 $tag$ x $tag$", false, "S:E'a\\'b' W:U&\"Col\" W:$1 S:$tag$ x $tag$ "},
        {"a <> b != c <= d", false, "W:a Y:<> W:b Y:!= W:c Y:<= W:d "},
        {"x UESCAPE '!'", false, "fails"},
        {"x /* a /* b */ c */ y -- tail", false, "W:x W:y "},
        {"/* open", false, "fails"},
        {"$", false, "fails"},
        {"1e10001", false, "fails"},
        {"0.000 007 1.0e1", false, "N:0 N:7e0 N:1e1 "},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds_and_texts(c.text, c.comment_mode), c.tokens) << c.text;
    const auto lexed = lex_completion_sql("a -- one\n/* two */ b", false);
    ASSERT_TRUE(lexed);
    EXPECT_EQ(lexed->comments, (std::vector<std::string>{" one", " two "}));
    // Offsets count from the start of the text, comments included, and the end is exclusive: the
    // first line with its line feed takes 9 bytes, the block comment 9 and the space 1, so b is at
    // 19.
    EXPECT_EQ(lexed->tokens[1].start, 19U);
    EXPECT_EQ(lexed->tokens[1].end, 20U);
}

// Equal values must get one spelling, because literals are compared as text: trailing zeros move
// into the exponent, so 10, 10.0 and 1e1 all become 1e1, and negative zero loses its sign.
// Exponents beyond 10000 give no value, even one too long for a 64-bit integer.
TEST(CompletionLexer, NormalizesNumbers) {
    EXPECT_EQ(normalize_number("10"), "1e1");
    EXPECT_EQ(normalize_number("10.0"), "1e1");
    EXPECT_EQ(normalize_number("1e1"), "1e1");
    EXPECT_EQ(normalize_number("0.5"), "5e-1");
    EXPECT_EQ(normalize_number("-0.0"), "0");
    EXPECT_EQ(normalize_number("1e10000"), "1e10000");
    EXPECT_EQ(normalize_number("1e10001"), std::nullopt);
    EXPECT_EQ(normalize_number("1x"), std::nullopt);
    EXPECT_EQ(normalize_number("1e99999999999999999999"), std::nullopt);
}

TEST(CompletionLiterals, KeepOnlyDescribedValuesAndComparisons) {
    struct Case {
        const char* prefix;
        const char* completion;
        const char* suffix;
        bool kept;
    };
    // "At least ten" describes >= 10, so >= 10.0 passes and > 10 does not. A negation in the
    // comment refuses the value, 1,000 is not taken for 1, and a comment inside the completion
    // cannot vouch for its own number. A comparison may also be finished by the suffix: ">="
    // before " 5" is judged as >= 5.
    const Case cases[] = {
        {"SELECT * FROM orders WHERE total ", "> 10", "", false},
        {"-- customers with at least ten orders\nSELECT c FROM t WHERE n ", ">= 10", "", true},
        {"-- customers with at least ten orders\nSELECT c FROM t WHERE n ", "> 10", "", false},
        {"-- customers with at least ten orders\nSELECT c FROM t WHERE n ", ">= 10.0", "", true},
        {"-- more than twenty five\nSELECT c FROM t WHERE n ", "> 25", "", false},
        {"-- at least 5 but not cancelled\nSELECT c FROM t WHERE n ", ">= 5", "", false},
        {"-- at least 5, don't count refunds\nSELECT c FROM t WHERE n ", ">= 5", "", false},
        {"-- at least 1,000\nSELECT c FROM t WHERE n ", ">= 1", "", false},
        {"SELECT * FROM t WHERE s = 'paid' OR s = ", "'paid'", "", true},
        {"SELECT * FROM t WHERE s = 'paid' OR s = ", "'PAID'", "", false},
        {"SELECT * FROM t WHERE s = 'paid' OR s = ", "E'paid'", "", false},
        {"-- at least 5\nSELECT c FROM t WHERE n ", ">=", " 5", true},
        {"-- at least 5\nSELECT c FROM t WHERE n ", ">=", " 6", false},
        {"-- at least 5\nSELECT c FROM t WHERE n ", ">=", " m", false},
        {"SELECT c FROM t WHERE n ", "> 1 -- above 1", "", false},
        {"SELECT c FROM t", " WHERE n IS NULL", "", true},
    };
    for (const auto& c : cases) {
        // The completion comes first here, unlike the order of the fields in Case. All three are
        // text, so a swap would still compile.
        EXPECT_EQ(check_completion_literals(c.completion, c.prefix, c.suffix), c.kept)
            << c.prefix << "|" << c.completion << "|" << c.suffix;
    }
}

TEST(InlineAnswer, FindsTheCursorsIdentifier) {
    EXPECT_EQ(trailing_identifier("SELECT o.cust"), "o.cust");
    EXPECT_EQ(trailing_identifier("SELECT \"My Table\".co"), "\"My Table\".co");
    // An unclosed quote leaves no identifier, since the name is still being typed.
    EXPECT_EQ(trailing_identifier("SELECT \"open"), "");
    EXPECT_TRUE(in_qualified_identifier("SELECT * FROM a JOIN b ON b."));
    EXPECT_FALSE(in_qualified_identifier("SELECT 1.5"));
    EXPECT_FALSE(in_qualified_identifier("SELECT * FROM a JOIN b ON "));
}

TEST(InlineAnswer, ParsesWhatTheModelMeant) {
    struct Case {
        const char* answer;
        const char* prefix;
        const char* suffix;
        std::optional<std::string> text;
    };
    const std::string nine_lines = "a\nb\nc\nd\ne\nf\ng\nh\ni";
    const std::string eight_lines = "a\nb\nc\nd\ne\nf\ng\nh";
    // Text that repeats the end of the prefix is cut without regard to case, yet the answer's own
    // letters stay: "select id" after "SEL" leaves "ect id". Text that runs into the suffix is cut
    // too, even partway, so "id FR" before " FROM orders" leaves "id". A semicolon is accepted
    // only with nothing after the cursor. The last two rows before the fence case are replies that
    // mean no suggestion.
    const Case cases[] = {
        {"```sql\n id FROM t\n```", "SELECT", "", " id FROM t"},
        {"```PostgreSQL\n id FROM t\n```", "SELECT", "", " id FROM t"},
        {"```json\n id\n```", "SELECT", "", std::nullopt},
        {"```sql\n id FROM t", "SELECT", "", std::nullopt},
        {"```sql\r\n id\n```", "SELECT", "", std::nullopt},
        {" id FROM t", "SELECT", "", " id FROM t"},
        {"\n  id FROM t  \n", "SELECT", "", "\n  id FROM t"},
        {"SELECT id FROM t", "SELECT", "", " id FROM t"},
        {"SELECT id", "SEL", "", "ECT id"},
        {"select id", "SEL", "", "ect id"},
        {"o.customer_id", "SELECT o.cust", " FROM orders o", "omer_id"},
        {"customer_id", "SELECT o.cust", " FROM orders o", "omer_id"},
        {"customer id", "SELECT o.", " FROM orders o", std::nullopt},
        {"id FROM orders", "SELECT ", " FROM orders", "id"},
        {"id FR", "SELECT ", " FROM orders", "id"},
        {nine_lines.c_str(), "SELECT ", "", std::nullopt},
        {eight_lines.c_str(), "SELECT ", "", eight_lines},
        {"ORDER BY id", "SELECT id FROM t ORDER BY", "", std::nullopt},
        {"ORDER BY id", "SELECT id FROM t WHERE", "", "ORDER BY id"},
        {"x = <value>", "SELECT * FROM t WHERE ", "", std::nullopt},
        {"x < y > z", "SELECT * FROM t WHERE ", "", "x < y > z"},
        {"id;", "SELECT ", " FROM t", std::nullopt},
        {"id FROM t;", "SELECT ", "", "id FROM t;"},
        {"  None ", "SELECT ", "", std::nullopt},
        {"No suggestion", "SELECT ", "", std::nullopt},
        {"id ``` x", "SELECT ", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_inline_completion(c.answer, c.prefix, c.suffix), c.text)
            << c.answer << "|" << c.prefix << "|" << c.suffix;
    }
    EXPECT_EQ(parse_inline_completion(std::string(2048, 'x'), "SELECT ", ""), std::string(2048, 'x'));
    EXPECT_EQ(parse_inline_completion(std::string(2049, 'x'), "SELECT ", ""), std::nullopt);
}

}  // namespace
}  // namespace sorvel::ai
