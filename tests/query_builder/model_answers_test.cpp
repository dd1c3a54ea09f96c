// Reading model answers: statements in and out of fences, comment-only
// answers, explanations and table selections.

#include <gtest/gtest.h>

#include "query_builder/model_answers.hpp"

namespace sorvel::query_builder {
namespace {

TEST(ModelAnswers, SqlPreview) {
    struct Case {
        std::string answer;
        std::string statement;  // empty: refused with `failure`
        std::string failure;
    };
    // When an answer holds only comments, the error repeats the model's own words after this line,
    // so the user can see why no SQL came.
    const std::string explanation = std::string(explanation_instead_of_sql) + "\n";
    // A fence with its text on the opening line is incomplete, one that is never closed is
    // unfinished, and an empty one is invalid. Leading comments stay part of the statement, and
    // block comments nest as in PostgreSQL. Semicolons and comments alone, or a comment left open,
    // count as an explanation. The NUL case gives its length, 8, so that the zero byte is kept.
    const Case cases[] = {
        {"```sql\nSELECT 1\n```", "SELECT 1", ""},
        {"  SELECT 1;\n", "SELECT 1;", ""},
        {"-- counts rows\nSELECT count(*) FROM t", "-- counts rows\nSELECT count(*) FROM t", ""},
        {"/* a /* nested */ note */ SELECT 2", "/* a /* nested */ note */ SELECT 2", ""},
        {"```sql SELECT 1", "", std::string(preview_incomplete)},
        {"```sql\nSELECT 1", "", std::string(preview_unfinished)},
        {"```\n``", "", std::string(preview_unfinished)},
        {"```sql\n\n```", "", std::string(preview_invalid)},
        {"SELECT '```'", "", std::string(preview_invalid)},
        {std::string("SELECT \0", 8), "", std::string(preview_invalid)},
        {std::string(32'001, 'S'), "", std::string(preview_invalid)},
        {"-- The schema has no orders table.", "", explanation + "-- The schema has no orders table."},
        {"; /* open comment SELECT 1", "", explanation + "; /* open comment SELECT 1"},
        {"-- a\n/* b */ ;\n", "", explanation + "-- a\n/* b */ ;"},
    };
    for (const auto& c : cases) {
        auto read = extract_sql_preview(c.answer);
        if (c.failure.empty()) {
            ASSERT_TRUE(read) << c.answer << ": " << read.error();
            EXPECT_EQ(*read, c.statement);
        } else {
            ASSERT_FALSE(read) << c.answer;
            EXPECT_EQ(read.error(), c.failure);
        }
    }
    auto long_comment = extract_sql_preview("-- " + std::string(2000, 'x'));
    ASSERT_FALSE(long_comment);
    // The quoted text is cut at 1000 characters: the 3 of "-- " plus 997 of the 2000 x's.
    EXPECT_EQ(long_comment.error(), explanation + "-- " + std::string(997, 'x'));
}

TEST(ModelAnswers, Explanation) {
    // Comparing an expected with a plain value is true only if it holds that value, so an error
    // here fails the check without a separate test.
    EXPECT_EQ(check_explanation("  It counts rows.\n"), "It counts rows.");
    EXPECT_EQ(check_explanation(" \n").error(), explanation_invalid);
    EXPECT_EQ(check_explanation(std::string(32'001, 'e')).error(), explanation_invalid);
}

TEST(ModelAnswers, TableSelection) {
    struct Case {
        std::string answer;
        std::size_t tables;
        // Order and duplicates are kept as the model wrote them: [3, 3] is read as {3, 3}.
        std::vector<std::uint64_t> ids;
        std::string failure;
    };
    std::string twenty_five = "[";
    // Each id is 0, which is valid for 30 tables, so only the count of 25 can cause the refusal.
    // Repeated ids therefore count towards the limit.
    for (int i = 0; i < 25; ++i) twenty_five += (i ? ",0" : "0");
    twenty_five += "]";
    // Ids start at 0, so with 24 tables the highest is 23 and [24] is invalid. Two failures are
    // kept apart: "unreadable" for text that is not purely an array of non-negative whole numbers,
    // "invalid" for a proper array with a bad id or too many entries.
    const Case cases[] = {
        {"[]", 5, {}, ""},
        {" [3, 3]\n", 5, {3, 3}, ""},
        {"```json\n[1,2]\n```", 5, {1, 2}, ""},
        {"[24]", 24, {}, std::string(selection_invalid)},
        {twenty_five, 30, {}, std::string(selection_invalid)},
        {"[1.5]", 5, {}, std::string(selection_unreadable)},
        {"[-1]", 5, {}, std::string(selection_unreadable)},
        {"[1] and more", 5, {}, std::string(selection_unreadable)},
        {"The orders table.", 5, {}, std::string(selection_unreadable)},
        {"{\"ids\":[1]}", 5, {}, std::string(selection_unreadable)},
        {"-- none", 5, {}, std::string(selection_unreadable)},
    };
    for (const auto& c : cases) {
        auto read = parse_table_selection(c.answer, c.tables);
        if (c.failure.empty()) {
            ASSERT_TRUE(read) << c.answer << ": " << read.error();
            EXPECT_EQ(*read, c.ids);
        } else {
            ASSERT_FALSE(read) << c.answer;
            EXPECT_EQ(read.error(), c.failure) << c.answer;
        }
    }
}

}  // namespace
}  // namespace sorvel::query_builder
