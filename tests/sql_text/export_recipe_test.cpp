#include <gtest/gtest.h>

#include "sql_text/export_recipe.hpp"

namespace sorvel::sql_text {
namespace {

struct RecipeCase {
    const char* text;
    std::optional<std::string> replay;
};

class Recipe : public ::testing::TestWithParam<RecipeCase> {};

TEST_P(Recipe, Replay) { EXPECT_EQ(sql_text::build_export_recipe(sql_text::scan_sql(GetParam().text)), GetParam().replay) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Cases, Recipe,
    ::testing::Values(
        RecipeCase{"SELECT * FROM t", "SELECT * FROM t"},
        RecipeCase{"SELECT * FROM t; -- the end", "SELECT * FROM t -- the end"},
        RecipeCase{"SELECT 1;\n/* done */  ", "SELECT 1\n/* done */  "},
        RecipeCase{"SELECT ';' AS s", "SELECT ';' AS s"},
        RecipeCase{"SELECT ';' AS s;", "SELECT ';' AS s"},
        RecipeCase{"SELECT 1 -- ;", "SELECT 1 -- "},
        RecipeCase{"values (1), (2);", "values (1), (2)"},
        RecipeCase{"TABLE t", "TABLE t"},
        RecipeCase{"WITH x AS (SELECT 1) SELECT * FROM x", "WITH x AS (SELECT 1) SELECT * FROM x"},
        RecipeCase{"SELECT * FROM t FOR UPDATE", std::nullopt},
        RecipeCase{"SELECT * FROM t FOR SHARE", std::nullopt},
        RecipeCase{"SELECT * FROM t FOR NO KEY UPDATE", std::nullopt},
        RecipeCase{"SELECT * FROM t FOR KEY SHARE", std::nullopt},
        RecipeCase{"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", std::nullopt},
        RecipeCase{"WITH i AS (INSERT INTO t VALUES (1) RETURNING *) SELECT 1", std::nullopt},
        RecipeCase{"SELECT * INTO u FROM t", std::nullopt},
        RecipeCase{"SHOW search_path", std::nullopt},
        RecipeCase{"EXPLAIN SELECT 1", std::nullopt},
        RecipeCase{"SELECT 1; SELECT 2", std::nullopt},
        RecipeCase{"SELECT 1;;", std::nullopt},
        RecipeCase{"", std::nullopt},
        RecipeCase{";", std::nullopt},
        RecipeCase{"SELECT $1", std::nullopt}));

TEST(RecipeSize, CountsEveryText) {
    sql_text::ExportRecipe recipe{"", "public", {"a", "bc"}, {"p"}, "SELECT 1"};
    EXPECT_EQ(sql_text::recipe_text_size(recipe), 6u + 3u + 1u + 8u);
}

}  // namespace
}  // namespace sorvel::sql_text
