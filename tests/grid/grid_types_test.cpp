// The checks of a grid's sorts and filters, live and saved.
#include <gtest/gtest.h>

#include "grid/grid_types.hpp"

namespace sorvel::grid {
namespace {

// The null tests take neither argument, between needs both, and eq takes exactly the first. A
// stray argument is refused as firmly as a missing one.
TEST(FilterArguments, OperatorRules) {
    const std::optional<std::string> none;
    const std::optional<std::string> some = "x";
    EXPECT_TRUE(filter_arguments_valid(GridFilterOperator::is_null, none, none));
    EXPECT_FALSE(filter_arguments_valid(GridFilterOperator::is_null, some, none));
    EXPECT_FALSE(filter_arguments_valid(GridFilterOperator::is_not_null, none, some));
    EXPECT_TRUE(filter_arguments_valid(GridFilterOperator::between, some, some));
    EXPECT_FALSE(filter_arguments_valid(GridFilterOperator::between, some, none));
    EXPECT_TRUE(filter_arguments_valid(GridFilterOperator::eq, some, none));
    EXPECT_FALSE(filter_arguments_valid(GridFilterOperator::eq, some, some));
    EXPECT_FALSE(filter_arguments_valid(GridFilterOperator::contains, none, none));
    // 65,536 bytes is the longest value accepted; the next line goes one byte past it.
    EXPECT_TRUE(filter_arguments_valid(GridFilterOperator::eq, std::string(65'536, 'a'), none));
    EXPECT_FALSE(filter_arguments_valid(GridFilterOperator::eq, std::string(65'537, 'a'), none));
    // The explicit length of 3 keeps the NUL byte in the value. Without it the string would end at
    // "a" and pass.
    EXPECT_FALSE(filter_arguments_valid(GridFilterOperator::eq, std::string("a\0b", 3), none));
}

TEST(RestoreNames, SomeInvalidFilter) {
    const std::vector<GridRestoreFilter> valid{{"a", GridFilterOperator::eq, "1", std::nullopt},
                                               {"b", GridFilterOperator::is_null, std::nullopt, std::nullopt}};
    // A true answer from either restore check means a problem was found, so valid input gives
    // false.
    EXPECT_FALSE(check_restore_names(valid));
    // Each case copies the valid list and breaks one field, so the refusal can only come from that
    // field.
    auto empty_column = valid;
    empty_column[1].column = "";
    EXPECT_TRUE(check_restore_names(empty_column));
    auto long_column = valid;
    long_column[0].column = std::string(513, 'c');
    EXPECT_TRUE(check_restore_names(long_column));
    auto bad_arguments = valid;
    // Entry 1 is the is_null filter, which may not carry a value.
    bad_arguments[1].value = "x";
    EXPECT_TRUE(check_restore_names(bad_arguments));
}

TEST(RestoreColumns, SomeInvalidSort) {
    using D = SortDirection;
    EXPECT_FALSE(check_restore_columns(std::vector<GridRestoreSort>{{"a", D::asc}, {"b", D::desc}}));
    // One column may be sorted on only once, even when the directions differ.
    EXPECT_TRUE(check_restore_columns(std::vector<GridRestoreSort>{{"a", D::asc}, {"a", D::desc}}));
    EXPECT_TRUE(check_restore_columns(std::vector<GridRestoreSort>{{"", D::asc}}));
    EXPECT_TRUE(check_restore_columns(std::vector<GridRestoreSort>{{std::string("a\0", 2), D::asc}}));
    // 512 bytes is still a valid column name here.
    EXPECT_FALSE(check_restore_columns(std::vector<GridRestoreSort>{{std::string(512, 'x'), D::asc}}));
}

}  // namespace
}  // namespace sorvel::grid
