/*
 * Drives the row collector by hand, without a server, and checks what finish() makes of it. Rows
 * are streamed under the address of an int that stands for one statement. The statement ends are
 * then passed in server order, and finish() joins both into the reply. Two limits shape the
 * outcome: 5,000 rows for a statement, and a byte budget that the whole reply shares. Tests that
 * fill the budget work out their filler from the cost constants, so the filler follows a change in
 * those costs.
 */
#include <gtest/gtest.h>

#include "grid/display_rows.hpp"

namespace sorvel::grid {
namespace {

// Streams `count` rows of one cell into the statement `id`.
void feed_rows(DisplayRowCollector& c, const int& id, const std::vector<std::string>& names, std::size_t count,
               std::string_view cell = "x") {
    const std::vector<CellView> row{cell};
    // The address of id tells statements apart, not its value: first and second are both 0 in the
    // tests below. Each call passes the same address, so the rows count as one statement.
    for (std::size_t i = 0; i < count; ++i) c.row(&id, names, row);
}

TEST(DisplayRows, KeepsFirstFiveThousandRows) {
    DisplayRowCollector c;
    const int statement = 0;
    feed_rows(c, statement, {"n"}, 6'000);
    // An end gives the column names, whether the statement returns rows, its command tag and its
    // row count. The count of 6,000 is reported although only 5,000 rows are held.
    const std::vector<StatementEnd> ends{{{"n"}, true, "SELECT 6000", 6'000}};
    auto r = c.finish(ends, 1.0);
    ASSERT_EQ(r.statements.size(), 1u);
    const auto& s = r.statements[0];
    EXPECT_EQ(s.command, "SELECT");
    EXPECT_EQ(s.rows.size(), 5'000u);
    EXPECT_EQ(s.row_count, 6'000u);
    EXPECT_TRUE(s.truncated);
    EXPECT_FALSE(s.read_only_reason);
}

// Nine rows fit, the 40,000,000-byte cell does not, and the five small rows after it are dropped
// too, so the kept rows are an unbroken start of the result. The row count is still 9 + 1 + 5 =
// 15. The refused cell leaves the budget free for the second statement.
TEST(DisplayRows, OversizedCellEndsOnlyItsStatement) {
    DisplayRowCollector c;
    const int first = 0;
    const int second = 0;
    feed_rows(c, first, {"v"}, 9);
    const std::string big(40'000'000, 'b');
    feed_rows(c, first, {"v"}, 1, big);
    feed_rows(c, first, {"v"}, 5);
    const std::vector<CellView> small{std::string_view("1"), std::nullopt};
    const std::vector<std::string> names{"a", "b"};
    c.row(&second, names, small);
    const std::vector<StatementEnd> ends{{{"v"}, true, "SELECT 15", 15}, {{"a", "b"}, true, "SELECT 1", 1}};
    auto r = c.finish(ends, 0);
    ASSERT_EQ(r.statements.size(), 2u);
    EXPECT_EQ(r.statements[0].rows.size(), 9u);
    EXPECT_EQ(r.statements[0].read_only_reason, std::string(display_limit_reason));
    EXPECT_TRUE(r.statements[0].truncated);
    EXPECT_EQ(r.statements[0].row_count, 15u);
    EXPECT_EQ(r.statements[1].rows, (std::vector<DisplayRow>{{DisplayValue("1"), std::nullopt}}));
    EXPECT_FALSE(r.statements[1].truncated);
    EXPECT_FALSE(r.statements[1].read_only_reason);
}

TEST(DisplayRows, ExhaustedDescriptionOmitsLaterStatements) {
    DisplayRowCollector c;
    const int first = 0;
    const int second = 0;
    // This is what remains once the reply, the first statement and its one column are charged. The
    // 1 is the length of the column name "a".
    const std::uint64_t left = display_budget_bytes - reply_cost - (statement_cost + column_cost + 1);
    // After the row and cell costs the filler leaves 100 bytes, which is too little to describe
    // another statement.
    const std::string filler(static_cast<std::size_t>(left - row_cost - cell_cost - 100), 'f');
    feed_rows(c, first, {"a"}, 1, filler);
    feed_rows(c, second, {"b"}, 3);
    const std::vector<StatementEnd> ends{
        {{"a"}, true, "SELECT 1", 1}, {{"b"}, true, "SELECT 3", 3}, {{}, false, "UPDATE 7", 7}};
    auto r = c.finish(ends, 0);
    ASSERT_EQ(r.statements.size(), 2u);
    EXPECT_EQ(r.statements[0].rows.size(), 1u);
    EXPECT_FALSE(r.statements[0].truncated);
    const auto& omitted = r.statements[1];
    // Everything from the first statement that does not fit is folded into one closing entry. It
    // adds up the counts of what it replaces, here 3 + 7 = 10, and has neither columns nor rows.
    EXPECT_EQ(omitted.command, "2 additional statement results omitted (32 MiB display limit)");
    EXPECT_EQ(omitted.row_count, 10u);
    EXPECT_TRUE(omitted.truncated);
    EXPECT_TRUE(omitted.columns.empty());
    EXPECT_TRUE(omitted.rows.empty());
}

// A tag without a number comes with no count, which is reported as 0. No row is ever streamed
// here, so the statements come from the ends alone.
TEST(DisplayRows, CommandsWithoutRows) {
    DisplayRowCollector c;
    const std::vector<StatementEnd> ends{
        {{}, false, "CREATE TABLE", std::nullopt}, {{}, false, "UPDATE 3", 3}, {{}, false, "ROLLBACK", std::nullopt}};
    auto r = c.finish(ends, 0);
    ASSERT_EQ(r.statements.size(), 3u);
    EXPECT_EQ(r.statements[0].command, "CREATE TABLE");
    EXPECT_TRUE(r.statements[0].columns.empty());
    EXPECT_EQ(r.statements[0].row_count, 0u);
    EXPECT_EQ(r.statements[1].command, "UPDATE");
    EXPECT_EQ(r.statements[1].row_count, 3u);
}

// Six ends give five statements, because the one with an empty tag is left out. The SELECT without
// rows never reached row(), yet it must keep its place: the rows of second belong to the "SELECT
// 1" end and must not slide up into the empty one.
TEST(DisplayRows, StatementsInServerOrder) {
    DisplayRowCollector rows;
    const std::vector<std::string> names{"a"};
    const std::vector<CellView> cell{std::string_view("1")};
    int first = 0;
    int second = 0;
    rows.row(&first, names, cell);
    rows.row(&first, names, cell);
    rows.row(&second, names, cell);
    const std::vector<StatementEnd> ends{
        {{}, false, "UPDATE 4", 4},        {{"a"}, true, "SELECT 2", 2}, {{"b"}, true, "SELECT 0", 0},
        {{"a"}, true, "SELECT 1", 1},      {{}, false, "", std::nullopt}, {{}, false, "CREATE TABLE", std::nullopt}};
    auto result = rows.finish(ends, 2.5);
    ASSERT_EQ(result.statements.size(), 5u);
    EXPECT_EQ(result.statements[0].command, "UPDATE");
    EXPECT_EQ(result.statements[0].row_count, 4u);
    EXPECT_EQ(result.statements[1].rows.size(), 2u);
    EXPECT_EQ(result.statements[2].columns.at(0).name, "b");
    EXPECT_TRUE(result.statements[2].rows.empty());
    EXPECT_EQ(result.statements[3].rows.size(), 1u);
    EXPECT_EQ(result.statements[4].command, "CREATE TABLE");
    EXPECT_EQ(result.duration_ms, 2.5);
}

// The filler leaves 10 bytes, so even statements that never streamed a row are folded into the
// closing entry, with a count of 3 + 0 = 3.
TEST(DisplayRows, StatementsAfterTheBudgetAreOmitted) {
    DisplayRowCollector rows;
    const std::vector<std::string> names{"a"};
    const std::string filler(display_budget_bytes - reply_cost - statement_cost - column_cost - 1 - row_cost - cell_cost - 10, 'f');
    const std::vector<CellView> big{std::string_view(filler)};
    int first = 0;
    rows.row(&first, names, big);
    const std::vector<StatementEnd> ends{{{"a"}, true, "SELECT 1", 1}, {{}, false, "UPDATE 3", 3},
                                         {{"b"}, true, "SELECT 0", 0}};
    auto result = rows.finish(ends, 0);
    ASSERT_EQ(result.statements.size(), 2u);
    EXPECT_EQ(result.statements[0].rows.size(), 1u);
    EXPECT_EQ(result.statements[1].command, "2 additional statement results omitted (32 MiB display limit)");
    EXPECT_EQ(result.statements[1].row_count, 3u);
}

// All trailing numbers go, so "INSERT 0 1" loses both of its own. A tag of words alone is
// unchanged, and an empty one gets a general label.
TEST(CommandLabel, StripsCounts) {
    EXPECT_EQ(command_label("INSERT 0 1"), "INSERT");
    EXPECT_EQ(command_label("SELECT 5"), "SELECT");
    EXPECT_EQ(command_label("CREATE TABLE"), "CREATE TABLE");
    EXPECT_EQ(command_label(""), "Statement");
}

}  // namespace
}  // namespace sorvel::grid
