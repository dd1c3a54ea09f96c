/*
 * Checks the text helpers on UTF-8 input at the points where bytes, characters and UTF-16 units
 * differ.
 */
#include <gtest/gtest.h>

#include "common/text_rules.hpp"

namespace sorvel::text {
namespace {

TEST(TextRules, ControlCharactersIncludeTheC1Range) {
    EXPECT_FALSE(has_control_character("plain caf\xC3\xA9"));
    EXPECT_TRUE(has_control_character("tab\there"));
    EXPECT_TRUE(has_control_character("del\x7F"));
    // U+0085 takes two bytes in UTF-8. The no-break space below, U+00A0, is the first character
    // after the C1 range.
    EXPECT_TRUE(has_control_character("next line \xC2\x85"));
    EXPECT_TRUE(has_control_character(std::string_view("nul\0", 4)));
    EXPECT_FALSE(has_control_character("nbsp \xC2\xA0"));
}

TEST(TextRules, BlankMeansOnlyUnicodeWhiteSpace) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\r\n"));
    EXPECT_TRUE(is_blank("\xE3\x80\x80\xC2\xA0"));  // ideographic space, no-break space
    EXPECT_FALSE(is_blank(" a "));
    EXPECT_EQ(trim("\xC2\xA0 name \t"), "name");
    EXPECT_EQ(trim("   "), "");
}

TEST(TextRules, CountsCharactersAndUtf16Units) {
    EXPECT_EQ(character_count("caf\xC3\xA9"), 4u);
    EXPECT_EQ(utf16_length("caf\xC3\xA9"), 4u);
    // One character above U+FFFF takes four UTF-8 bytes and a surrogate pair, hence two UTF-16
    // units.
    EXPECT_EQ(character_count("\xF0\x9F\x98\x80"), 1u);
    EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);
}

}  // namespace
}  // namespace sorvel::text
