/*
 * Checks strict UTF-8 decoding, encoding and whole-string validation against fixed byte strings.
 * The malformed inputs are ones that a decoder looking only at lead and continuation bits could
 * let through.
 */
#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace sorvel::text {
namespace {

TEST(Utf8, DecodesOneCharacterAtATime) {
    EXPECT_EQ(decode_utf8_at("a", 0)->value, U'a');
    // The four characters take 1, 2, 3 and 4 bytes, so they start at bytes 0, 1, 3 and 6; the
    // offsets below depend on that.
    const std::string text = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const auto e = decode_utf8_at(text, 1);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value, U'\u00E9');
    EXPECT_EQ(e->length, 2u);
    EXPECT_EQ(decode_utf8_at(text, 3)->value, U'\u20AC');
    EXPECT_EQ(decode_utf8_at(text, 6)->value, U'\U0001F600');
    EXPECT_FALSE(decode_utf8_at(text, 2));                 // a continuation byte
    EXPECT_FALSE(decode_utf8_at("\xC0\xAF", 0));          // overlong
    EXPECT_FALSE(decode_utf8_at("\xED\xA0\x80", 0));      // surrogate
    EXPECT_FALSE(decode_utf8_at("\xE2\x82", 0));          // cut off
    std::string round;
    for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(round, c);
    EXPECT_EQ(round, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The explicit length 3 keeps the zero byte inside the string. F4 90 80 80 would decode to
    // 0x110000, one past the last code point.
    const Case cases[] = {
        {"plain", true},           {"caf\xC3\xA9", true},     {"\xF0\x9F\x98\x80", true},
        {std::string("a\0b", 3), true}, {"\xE9t\xE9", false},  {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},   {"\xF4\x90\x80\x80", false}, {"\xE2\x82", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace sorvel::text
