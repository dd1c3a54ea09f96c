/*
 * Checks that sentence_with puts each value into the next {} from left to right.
 */
#include <gtest/gtest.h>

#include "common/sentence_with.hpp"

namespace sorvel::text {
namespace {

TEST(SentenceWith, FillsTheFirstPlaceholderOfEachValueInOrder) {
    struct Case {
        std::string sentence;
        std::string expected;
    };
    // Placeholders without a value stay as they are, and values without a placeholder are dropped.
    // An empty value still uses up its placeholder, so "why" goes into the second one.
    const Case cases[] = {
        {sentence_with("Cannot open {}.", "a.sql"), "Cannot open a.sql."},
        {sentence_with("{} does not allow NULL.", "id"), "id does not allow NULL."},
        {sentence_with("No placeholder.", "x"), "No placeholder."},
        {sentence_with("Two {} and {}.", "one"), "Two one and {}."},
        {sentence_with("Cannot copy the {}: {}", "password", "locked"), "Cannot copy the password: locked"},
        {sentence_with("Only {}.", "one", "two"), "Only one."},
        {sentence_with("Copy {}: {}", "", "why"), "Copy : why"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.sentence, c.expected);
}

}  // namespace
}  // namespace sorvel::text
