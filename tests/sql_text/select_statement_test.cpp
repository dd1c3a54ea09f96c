#include <gtest/gtest.h>

#include "sql_text/select_statement.hpp"

namespace sorvel::sql_text {
namespace {

struct SelectCase {
    const char* text;
    bool simple;
};

class PlainSelect : public ::testing::TestWithParam<SelectCase> {};

TEST_P(PlainSelect, Analysis) {
    EXPECT_EQ(sql_text::analyze_select_statement(sql_text::scan_sql(GetParam().text)), GetParam().simple) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Simple, PlainSelect,
    ::testing::Values(
        SelectCase{"SELECT * FROM t", true},
        SelectCase{"select * from t;", true},
        SelectCase{"select a, b from public.items as i where i.id in (1, 2) order by a", true},
        SelectCase{"SELECT * FROM ONLY s.t x", true},
        SelectCase{"SELECT * FROM t WHERE a = 1 AND (b = 2 OR NOT (c = 3)) LIMIT 5 OFFSET 2", true},
        SelectCase{"SELECT \"from\" FROM t", true},
        SelectCase{"SELECT * FROM \"My Table\"", true},
        SelectCase{"SELECT * FROM t WHERE name = 'a(b),c' -- join ( here\n", true},
        SelectCase{"SELECT E'no backslash' FROM t", true},
        SelectCase{"SELECT 'a\\b' FROM t", true},
        SelectCase{"SELECT * FROM t FETCH FIRST 3 ROWS ONLY", true},
        SelectCase{"SELECT * FROM t /* nested /* comment */ */ WHERE a = 1", true}));

INSTANTIATE_TEST_SUITE_P(
    NotSimple, PlainSelect,
    ::testing::Values(
        SelectCase{"", false},
        SelectCase{";", false},
        SelectCase{"SELECT * FROM t;;", false},
        SelectCase{"SELECT 1; SELECT 2", false},
        SelectCase{"SELECT count(*) FROM t", false},
        SelectCase{"SELECT * FROM a, b", false},
        SelectCase{"SELECT * FROM a JOIN b ON a.id = b.id", false},
        SelectCase{"SELECT DISTINCT a FROM t", false},
        SelectCase{"SELECT * FROM (SELECT * FROM t) s", false},
        SelectCase{"SELECT * FROM (t)", false},
        SelectCase{"SELECT * FROM generate_series(1, 3)", false},
        SelectCase{"SELECT * FROM t WHERE a IN (SELECT b FROM u)", false},
        SelectCase{"WITH x AS (SELECT 1) SELECT * FROM x", false},
        SelectCase{"SELECT * FROM t FOR UPDATE", false},
        SelectCase{"SELECT a INTO b FROM t", false},
        SelectCase{"SELECT a FROM t GROUP BY a", false},
        SelectCase{"SELECT * FROM t TABLESAMPLE SYSTEM (1)", false},
        SelectCase{"SELECT 1", false},
        SelectCase{"SELECT * FROM", false},
        SelectCase{"SELECT * FROM WHERE a = 1", false},
        SelectCase{"SELECT * FROM a.b.c", false},
        SelectCase{"SELECT * FROM t x y", false},
        SelectCase{"SELECT * FROM 'literal'", false},
        SelectCase{"TABLE t", false},
        SelectCase{"select * from t where a = $1", false},
        SelectCase{"select $$x$$ from t", false},
        SelectCase{"select E'a\\n' from t", false},
        SelectCase{"select * from U&\"t\"", false},
        SelectCase{"select * from t where a = 'open", false},
        SelectCase{"select * from t /* open", false}));

TEST(IdentifierMatches, PostgresFolding) {
    EXPECT_TRUE(sql_text::identifier_matches("", ""));
    EXPECT_FALSE(sql_text::identifier_matches("", "a"));
    EXPECT_TRUE(sql_text::identifier_matches("NAME", "name"));
    EXPECT_FALSE(sql_text::identifier_matches("NAME", "Name"));
    EXPECT_TRUE(sql_text::identifier_matches("\"Name\"", "Name"));
    EXPECT_FALSE(sql_text::identifier_matches("\"name\"", "Name"));
    EXPECT_TRUE(sql_text::identifier_matches("\"a\"\"b\"", "a\"b"));
    EXPECT_FALSE(sql_text::identifier_matches("\u00c9T\u00c9", "\u00e9t\u00e9"));
}

}  // namespace
}  // namespace sorvel::sql_text
