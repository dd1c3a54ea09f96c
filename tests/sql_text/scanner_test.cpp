#include <gtest/gtest.h>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {
namespace {

struct ScanCase {
    const char* text;
    std::optional<sql_text::Tokens> tokens;
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, Tokens) {
    EXPECT_EQ(sql_text::scan_sql(GetParam().text).tokens, GetParam().tokens) << GetParam().text;
}

const std::optional<sql_text::Tokens> unscannable = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, Scan,
    ::testing::Values(
        ScanCase{"", sql_text::Tokens{}},
        ScanCase{" \t\r\n\v\f", sql_text::Tokens{}},
        ScanCase{"select * from t;", sql_text::Tokens{"SELECT", "*", "FROM", "T", ";"}},
        ScanCase{"SeLeCt a1,b_2 FROM x$y", sql_text::Tokens{"SELECT", "A1", ",", "B_2", "FROM", "X$Y"}},
        ScanCase{"select 1.5e3", sql_text::Tokens{"SELECT", "1", ".", "5E3"}},
        // Quoted identifiers keep their text, doubled quotes included.
        ScanCase{"select \"from\", \"a \"\"b\"\"\" from \"My Table\"",
                 sql_text::Tokens{"SELECT", "\"from\"", ",", "\"a \"\"b\"\"\"", "FROM", "\"My Table\""}},
        ScanCase{"select \"a\\\"", sql_text::Tokens{"SELECT", "\"a\\\""}},
        // Every literal is the same token; a plain literal may hold a backslash.
        ScanCase{"select 'it''s', 'a\\b', ''", sql_text::Tokens{"SELECT", "'literal'", ",", "'literal'", ",", "'literal'"}},
        ScanCase{"select E'plain', e'x''y'", sql_text::Tokens{"SELECT", "E", "'literal'", ",", "E", "'literal'"}},
        ScanCase{"select E'a\\nb'", unscannable},
        ScanCase{"select e'\\\\'", unscannable},
        // Only a standalone E starts an escape string; a longer word does not.
        ScanCase{"select typE'a\\b'", sql_text::Tokens{"SELECT", "TYPE", "'literal'"}},
        ScanCase{"E'\\'", unscannable},
        ScanCase{"select N'x', B'101', X'ff'",
                 sql_text::Tokens{"SELECT", "N", "'literal'", ",", "B", "'literal'", ",", "X", "'literal'"}},
        ScanCase{"select 'open", unscannable},
        ScanCase{"select \"open", unscannable},
        // Comments: nested blocks, line comments, unclosed blocks.
        ScanCase{"select /* a /* b */ c */ 1", sql_text::Tokens{"SELECT", "1"}},
        ScanCase{"select /* a /* b */ 1", unscannable},
        ScanCase{"select 1 /*", unscannable},
        ScanCase{"select /*/ 1", unscannable},
        ScanCase{"select 1 -- trailing", sql_text::Tokens{"SELECT", "1"}},
        ScanCase{"select 1 -- x\n, 2", sql_text::Tokens{"SELECT", "1", ",", "2"}},
        // As on the server, a carriage return ends a line comment too.
        ScanCase{"select 1 -- x\r, 2", sql_text::Tokens{"SELECT", "1", ",", "2"}},
        ScanCase{"show a --\r; commit", sql_text::Tokens{"SHOW", "A", ";", "COMMIT"}},
        ScanCase{"select 1 - 2 / 3", sql_text::Tokens{"SELECT", "1", "-", "2", "/", "3"}},
        // Dollar quotes and positional parameters are refused; a dollar inside a word is not.
        ScanCase{"select $1", unscannable},
        ScanCase{"select $$x$$", unscannable},
        ScanCase{"do $body$ begin end $body$", unscannable},
        ScanCase{"select a$1 from t", sql_text::Tokens{"SELECT", "A$1", "FROM", "T"}},
        // A number ends before a dollar sign, where the server may open a quote.
        ScanCase{"select 1$a$ x $a$", unscannable},
        // Unicode-escaped identifiers, in either case, with or without spaces.
        ScanCase{"select U&\"d\\0061t\"", unscannable},
        ScanCase{"select u & \"x\"", unscannable},
        ScanCase{"select u&'x'", sql_text::Tokens{"SELECT", "U", "&", "'literal'"}},
        ScanCase{"select a & \"x\"", sql_text::Tokens{"SELECT", "A", "&", "\"x\""}},
        // Unicode: white space, letters, numbers, upper-casing that changes length.
        ScanCase{"select\u00a0stra\u00dfe\u3000from\u2028t", sql_text::Tokens{"SELECT", "STRASSE", "FROM", "T"}},
        ScanCase{"select \u00e9t\u00e9, \u0441\u043b\u043e\u0432\u043e", sql_text::Tokens{"SELECT", "\u00c9T\u00c9", ",", "\u0421\u041b\u041e\u0412\u041e"}},
        ScanCase{"select \u0131d, \u00b2x, \u2167", sql_text::Tokens{"SELECT", "ID", ",", "\u00b2X", ",", "\u2167"}},
        ScanCase{"select \xef\xac\x81le", sql_text::Tokens{"SELECT", "FILE"}},
        ScanCase{"select 1 \u2192 2", sql_text::Tokens{"SELECT", "1", "\u2192", "2"}},
        ScanCase{"select \xff", unscannable}));

TEST(ScannedText, SpansAreWhereTokensStand) {
    const std::string text = "select \"a b\", 'x''y' -- c\n/* d */ stra\u00dfe;";
    const auto scanned = sql_text::scan_sql(text);
    ASSERT_TRUE(scanned.tokens);
    EXPECT_EQ(scanned.text, text);
    std::vector<std::string> written;
    for (const auto& span : scanned.spans) written.push_back(text.substr(span.begin, span.end - span.begin));
    EXPECT_EQ(written, (std::vector<std::string>{"select", "\"a b\"", ",", "'x''y'", "stra\u00dfe", ";"}));
    EXPECT_EQ(*scanned.tokens, (sql_text::Tokens{"SELECT", "\"a b\"", ",", "'literal'", "STRASSE", ";"}));

    const auto refused = sql_text::scan_sql("select $1");
    EXPECT_FALSE(refused.tokens);
    EXPECT_TRUE(refused.spans.empty());
}

TEST(ScannedText, HoldsNoToken) {
    EXPECT_TRUE(sql_text::holds_no_token(""));
    EXPECT_TRUE(sql_text::holds_no_token(" -- a;b\n /* c */\u00a0"));
    EXPECT_FALSE(sql_text::holds_no_token(" b"));
    EXPECT_FALSE(sql_text::holds_no_token("/* open"));
}

TEST(WordToken, Kinds) {
    EXPECT_TRUE(sql_text::is_word_token(""));
    EXPECT_TRUE(sql_text::is_word_token("SELECT"));
    EXPECT_TRUE(sql_text::is_word_token("A$1"));
    EXPECT_TRUE(sql_text::is_word_token("\"two words\""));
    EXPECT_TRUE(sql_text::is_word_token("\u00c9T\u00c9"));
    EXPECT_FALSE(sql_text::is_word_token("'literal'"));
    EXPECT_FALSE(sql_text::is_word_token("("));
    EXPECT_FALSE(sql_text::is_word_token("A.B"));
}

TEST(SplitStatements, DropsEmptyStatements) {
    const sql_text::Tokens tokens{";", "SELECT", "1", ";", ";", "COMMIT", ";"};
    EXPECT_EQ(sql_text::split_statements(tokens), (std::vector<sql_text::Tokens>{{"SELECT", "1"}, {"COMMIT"}}));
}

}  // namespace
}  // namespace sorvel::sql_text
