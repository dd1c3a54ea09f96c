#include <gtest/gtest.h>

#include "shell/reply_text.hpp"

namespace sorvel::shell {
namespace {

TEST(ReplyText, WritesCompactJsonInDeclaredOrderAndReplacesInvalidText) {
    command::ReplyJson value = command::ReplyJson::object();
    value["zeta"] = "plain";
    value["alpha"] = {1, -2, 2.5, true, nullptr};
    value["quote"] = "a\"b\\c\nd";
    value["bad"] = std::string("ok\xff");
    value["empty"] = command::ReplyJson::object();
    std::string out = "prefix:";
    append_reply_json(out, value);
    EXPECT_EQ(out, "prefix:{\"zeta\":\"plain\",\"alpha\":[1,-2,2.5,true,null],\"quote\":\"a\\\"b\\\\c\\nd\","
                   "\"bad\":\"ok\xef\xbf\xbd\",\"empty\":{}}");
    // The fast path and the general serializer agree wherever both apply.
    command::ReplyJson nested = {{"k", {{"x", "y"}}}, {"n", 18446744073709551615ull}};
    std::string text;
    append_reply_json(text, nested);
    EXPECT_EQ(text, nested.dump());
}

}  // namespace
}  // namespace sorvel::shell
