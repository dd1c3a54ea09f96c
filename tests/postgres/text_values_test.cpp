/*
 * Feeds PostgreSQL array text to text_array_elements and compares the vectors: quoting and
 * backslash escapes are undone, a bare NULL is dropped while a quoted one stays a string, and null
 * or malformed text yields no elements.
 */
#include <gtest/gtest.h>

#include "postgres/text_values.hpp"

namespace sorvel::postgres {
namespace {

TEST(TextValues, ArrayColumnsReadTheirTextElements) {
    struct Case {
        std::optional<std::string> value;
        std::vector<std::string> elements;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"{}", {}},
        {"{a,b}", {"a", "b"}},
        {"{\"b c\",\"d\\\"e\",\"f,g\"}", {"b c", "d\"e", "f,g"}},
        {"{a,NULL,c}", {"a", "c"}},
        {"{\"NULL\"}", {"NULL"}},
        {"not an array", {}},
        {"{unclosed", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(text_array_elements(c.value), c.elements) << c.value.value_or("NULL");
}

}  // namespace
}  // namespace sorvel::postgres
