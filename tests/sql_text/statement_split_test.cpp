// Where the statements of a text stand, as the server cuts them: also in text
// whose token list gives up.

#include <gtest/gtest.h>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {
namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> statements;
    bool standard_strings = true;
};

std::vector<std::string> statement_texts(const ScannedText& scanned) {
    std::vector<std::string> texts;
    for (const auto& s : *scanned.statements) texts.push_back(scanned.text.substr(s.bytes.begin, s.bytes.end - s.bytes.begin));
    return texts;
}

class StatementSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(StatementSplit, Statements) {
    const auto& c = GetParam();
    const auto scanned = scan_sql(c.text, c.standard_strings);
    ASSERT_TRUE(scanned.statements) << c.text;
    EXPECT_EQ(statement_texts(scanned), c.statements) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatementSplit,
    ::testing::Values(
        SplitCase{"", {}},
        SplitCase{";; -- only\n;/* c */;", {}},
        SplitCase{"select 1; select 2;", {"select 1", "select 2"}},
        // A line comment ends at a carriage return, as on the server.
        SplitCase{"SHOW search_path --\r; COMMIT; BEGIN READ WRITE; DELETE FROM t; COMMIT",
                  {"SHOW search_path", "COMMIT", "BEGIN READ WRITE", "DELETE FROM t", "COMMIT"}},
        SplitCase{"select 1 -- a;\r\n; select 2 -- b;", {"select 1", "select 2"}},
        // Escape strings: a backslash escapes the quote; a plain literal keeps its backslash.
        SplitCase{"select E'it\\'s; x'; select 2", {"select E'it\\'s; x'", "select 2"}},
        SplitCase{"select e'\\\\'; select 2", {"select e'\\\\'", "select 2"}},
        SplitCase{"select 'a\\'; select 2", {"select 'a\\'", "select 2"}},
        // With standard_conforming_strings off, plain literals take backslash escapes too.
        SplitCase{"select 'a\\'; select 2'", {"select 'a\\'; select 2'"}, false},
        // Unicode escapes in literals and identifiers.
        SplitCase{"select U&'d\\0061t;'; select 2", {"select U&'d\\0061t;'", "select 2"}},
        SplitCase{"select 1 as U&\"a;\\0062\"; select 2", {"select 1 as U&\"a;\\0062\"", "select 2"}},
        // Dollar quotes: any tag, other tags and $$ inside; parameters are no quotes.
        SplitCase{"insert into t values ($$x;y$$); select 1", {"insert into t values ($$x;y$$)", "select 1"}},
        SplitCase{"select $a$ $$; $b$; $a$; select 2", {"select $a$ $$; $b$; $a$", "select 2"}},
        SplitCase{"select $fn$a$fn$; select $\u00e9$;$\u00e9$", {"select $fn$a$fn$", "select $\u00e9$;$\u00e9$"}},
        SplitCase{"prepare p as select $1::int; execute p(1)", {"prepare p as select $1::int", "execute p(1)"}},
        SplitCase{"select a$b$; select 2", {"select a$b$", "select 2"}},
        SplitCase{"select 1$a$;$a$; select 2", {"select 1$a$;$a$", "select 2"}},
        SplitCase{"select 1; select $x$ ; open", {"select 1", "select $x$ ; open"}},
        // Nested block comments.
        SplitCase{"select 1 /* a /* ; */ ; */; select 2", {"select 1", "select 2"}},
        // Square brackets do not nest statements; parentheses do.
        SplitCase{"select arr[1; select 2", {"select arr[1", "select 2"}},
        SplitCase{"select 1); select 2", {"select 1)", "select 2"}},
        SplitCase{"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b VALUES (2);); SELECT 1",
                  {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b VALUES (2);)",
                   "SELECT 1"}},
        // A BEGIN ATOMIC body is one statement, its CASE ... END included; a BEGIN alone is not.
        SplitCase{"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END; SELECT f()",
                  {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END", "SELECT f()"}},
        SplitCase{"create function g(x int) returns text language sql begin /* c */ atomic "
                  "select case when x > 0 then 'p' else case x when 0 then 'z' end end; end; commit",
                  {"create function g(x int) returns text language sql begin /* c */ atomic "
                   "select case when x > 0 then 'p' else case x when 0 then 'z' end end; end",
                   "commit"}},
        SplitCase{"create or replace procedure p() language sql begin atomic insert into t values (1); end; call p()",
                  {"create or replace procedure p() language sql begin atomic insert into t values (1); end", "call p()"}},
        // Only a routine has such a body, on the server as in psql.
        SplitCase{"SELECT begin atomic; SET a = b; end", {"SELECT begin atomic", "SET a = b", "end"}},
        SplitCase{"BEGIN; SELECT 1; END;", {"BEGIN", "SELECT 1", "END"}},
        SplitCase{"SELECT CASE WHEN true THEN 1 END; END", {"SELECT CASE WHEN true THEN 1 END", "END"}}));

TEST(StatementSpans, HeadsAreTheFirstTokens) {
    const auto scanned = scan_sql("rollback work to savepoint s; select $$x$$");
    ASSERT_TRUE(scanned.statements);
    EXPECT_FALSE(scanned.tokens);
    ASSERT_EQ(scanned.statements->size(), 2u);
    EXPECT_EQ((*scanned.statements)[0].head, (Tokens{"ROLLBACK", "WORK", "TO", "SAVEPOINT"}));
    EXPECT_EQ((*scanned.statements)[1].head, (Tokens{"SELECT", "'literal'"}));
}

TEST(StatementSpans, TextThatIsNotUtf8HasNoStatements) {
    EXPECT_FALSE(scan_sql("select '\xff'").statements);
}

TEST(StatementSpans, TokenListsSplitAlike) {
    const auto scanned = scan_sql("create rule r as on insert to t do (select 1; select 2); "
                                  "create function f() returns int language sql begin atomic select 1; end; end");
    ASSERT_TRUE(scanned.tokens);
    const auto statements = split_statements(*scanned.tokens);
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[2], (Tokens{"END"}));
}

}  // namespace
}  // namespace sorvel::sql_text
