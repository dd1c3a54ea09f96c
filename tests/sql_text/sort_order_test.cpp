#include <gtest/gtest.h>

#include "sql_text/sort_order.hpp"

namespace sorvel::sql_text {
namespace {

struct OrderCase {
    const char* text;
    std::optional<std::vector<std::pair<std::size_t, bool>>> sorts;
};

class SortOrder : public ::testing::TestWithParam<OrderCase> {};

// Output columns id, label (alias of table column name), "Mixed"; table columns id, name, Mixed.
TEST_P(SortOrder, FromStatement) {
    const std::vector<std::string> output{"id", "label", "Mixed"};
    const std::vector<std::string> table{"id", "name", "Mixed"};
    auto scanned = sql_text::scan_sql(GetParam().text);
    ASSERT_TRUE(scanned.tokens);
    auto sorts = sql_text::statement_sort_order(*scanned.tokens, output, table);
    ASSERT_EQ(sorts.has_value(), GetParam().sorts.has_value()) << GetParam().text;
    if (!sorts) return;
    std::vector<std::pair<std::size_t, bool>> got;
    for (auto s : *sorts) got.emplace_back(s.column, s.descending);
    EXPECT_EQ(got, *GetParam().sorts) << GetParam().text;
}

using Sorts = std::vector<std::pair<std::size_t, bool>>;

INSTANTIATE_TEST_SUITE_P(
    Cases, SortOrder,
    ::testing::Values(
        OrderCase{"select * from t", Sorts{}},
        OrderCase{"select * from t order by 2 desc, id", Sorts{{1, true}, {0, false}}},
        OrderCase{"select * from t order by label asc limit 3", Sorts{{1, false}}},
        OrderCase{"select * from t x order by x.name desc", Sorts{{1, true}}},
        OrderCase{"select * from t x order by s.x.id", Sorts{{0, false}}},
        OrderCase{"select * from t x order by x.label", std::nullopt},
        OrderCase{"select * from t order by id, id desc", Sorts{{0, false}}},
        OrderCase{"select * from t order by \"Mixed\"", Sorts{{2, false}}},
        OrderCase{"select * from t order by \"mixed\"", std::nullopt},
        OrderCase{"select * from t order by ID", Sorts{{0, false}}},
        OrderCase{"select * from t order by name nulls last", std::nullopt},
        OrderCase{"select * from t order by id > 3", std::nullopt},
        OrderCase{"select * from t order by 0", std::nullopt},
        OrderCase{"select * from t order by 4", std::nullopt},
        OrderCase{"select * from t order by 99999999999999999999999", std::nullopt},
        OrderCase{"select * from t order by - 1", std::nullopt},
        OrderCase{"select * from t order by id,", std::nullopt},
        OrderCase{"select * from t order by id,, name", std::nullopt},
        OrderCase{"select * from t order by x.", std::nullopt},
        OrderCase{"select * from t order id", std::nullopt},
        OrderCase{"select * from t order by", std::nullopt},
        OrderCase{"select * from t order by nothing", std::nullopt}));

}  // namespace
}  // namespace sorvel::sql_text
