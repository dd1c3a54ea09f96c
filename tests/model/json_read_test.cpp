/*
 * Checks how single, already parsed JSON values become C++ values, and how a mismatch is worded. A
 * reader returns either the value or a sentence, so each check looks at value() or at error(). The
 * wording of describe_found comes back inside the range and type messages, so a change to it also
 * shows in the later tests.
 */
#include <gtest/gtest.h>

#include "model/json_read.hpp"

namespace sorvel::model {
namespace {

TEST(JsonRead, NamesWhatItFound) {
    struct Case {
        const char* json;
        const char* found;
    } cases[] = {
        {"null", "null"},          {"true", "boolean `true`"},        {"5", "integer `5`"},
        {"-5", "integer `-5`"},    {"1.5", "floating point `1.5`"},   {"2.0", "floating point `2.0`"},
        {"\"a\\\"b\"", "string \"a\\\"b\""}, {"[1]", "sequence"},      {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_found(Json::parse(c.json)), c.found) << c.json;
}

TEST(JsonRead, IntegersKeepTheirRanges) {
    EXPECT_EQ(read_u16(Json::parse("65535")).value(), 65535);
    EXPECT_EQ(read_u16(Json::parse("65536")).error(), "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(read_u16(Json::parse("-1")).error(), "invalid value: integer `-1`, expected u16");
    // A fraction is the wrong type even when it is a whole number, whereas an integer out of range
    // is an invalid value.
    EXPECT_EQ(read_u16(Json::parse("7.0")).error(), "invalid type: floating point `7.0`, expected u16");
    EXPECT_EQ(read_u64(Json::parse("18446744073709551615")).value(), 18446744073709551615ull);
    EXPECT_EQ(read_i64(Json::parse("-9223372036854775808")).value(), INT64_MIN);
    // This is 2^63, one more than an i64 can hold.
    EXPECT_EQ(read_i64(Json::parse("9223372036854775808")).error(),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_DOUBLE_EQ(read_f64(Json::parse("3")).value(), 3.0);
}

TEST(JsonRead, EnumerationsTakeTheStringOrASingleNullMember) {
    static constexpr std::string_view tls[] = {"disable", "prefer", "verify", "verifyca", "require"};
    // The result is the index in the list, so "prefer" in second place gives 1, and reordering the
    // names changes what is read.
    EXPECT_EQ(read_enum(Json::parse(R"("prefer")"), tls).value(), 1u);
    EXPECT_EQ(read_enum(Json::parse(R"({"prefer":null})"), tls).value(), 1u);
    EXPECT_EQ(read_enum(Json::parse(R"("Prefer")"), tls).error(),
              "unknown variant `Prefer`, expected one of `disable`, `prefer`, `verify`, `verifyca`, `require`");
    EXPECT_EQ(read_enum(Json::parse(R"({"prefer":null,"x":null})"), tls).error(),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(read_enum(Json::parse("1"), tls).error(), "invalid type: integer `1`, expected string or map");
    static constexpr std::string_view two[] = {"asc", "desc"};
    // Two names are joined by "or", while the longer list above is introduced by "one of".
    EXPECT_EQ(read_enum(Json::parse(R"("up")"), two).error(), "unknown variant `up`, expected `asc` or `desc`");
}

}  // namespace
}  // namespace sorvel::model
