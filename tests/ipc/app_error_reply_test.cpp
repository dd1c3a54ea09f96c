// The error record as the interface receives it.
#include <gtest/gtest.h>

#include "ipc/app_error_reply.hpp"

namespace sorvel::ipc {
namespace {

TEST(AppError, InvokeErrorLeavesAbsentMembersOut) {
    AppError coded = app_error_from_message("m");
    // Only the code is set, so detail, hint and position must leave no key, not a null.
    coded.code = "23505";
    EXPECT_EQ(app_error_to_invoke_error(coded).dump(), R"({"message":"m","code":"23505"})");
    // The values are message, code, detail, hint and position in that order; position is written
    // as a number.
    AppError full{"m", "XX000", "d", "h", 7};
    EXPECT_EQ(app_error_to_invoke_error(full).dump(),
              R"({"message":"m","code":"XX000","detail":"d","hint":"h","position":7})");
    EXPECT_EQ(app_error_to_invoke_error(app_error_from_message("only")).dump(), R"({"message":"only"})");
}

}  // namespace
}  // namespace sorvel::ipc
