/*
 * Checks how a PostgreSQL failure becomes the error object that the interface receives. An
 * AppError starts from a plain message or from the text of a failed connection, may gain a line
 * that names the connection stage, and is turned into JSON. These are conversions in memory and
 * need no server. The JSON is compared as dumped text, so the order of its members counts as well
 * as their values.
 */
#include <gtest/gtest.h>

#include "database/app_error.hpp"
#include "database/postgres_errors.hpp"

namespace sorvel::database {
namespace {

// An unset member is left out instead of being written as null, so a reader can test for its
// presence.
TEST(AppError, InvokeErrorLeavesAbsentMembersOut) {
    AppError coded = app_error_from_message("m");
    coded.code = "23505";
    EXPECT_EQ(app_error_to_invoke_error(coded).dump(), R"({"message":"m","code":"23505"})");
    // The values are given in member order: message, code, detail, hint, position.
    AppError full{"m", "XX000", "d", "h", 7};
    EXPECT_EQ(app_error_to_invoke_error(full).dump(),
              R"({"message":"m","code":"XX000","detail":"d","hint":"h","position":7})");
    EXPECT_EQ(app_error_to_invoke_error(app_error_from_message("only")).dump(), R"({"message":"only"})");
}

// The stage goes on its own line after an existing detail, and the code stays as it was.
TEST(AppError, StageLineJoinsTheDetail) {
    AppError with_detail = app_error_from_message("m");
    with_detail.detail = "X";
    with_detail.code = "28P01";
    auto annotated = annotate_connection_stage(with_detail, stage::connect, stage::sql_session);
    EXPECT_EQ(annotated.detail, "X\nConnection stage: Connect / SQL session.");
    EXPECT_EQ(annotated.code, "28P01");
    // An empty detail is treated like an absent one: the stage line comes first, without a leading
    // line break.
    with_detail.detail = "";
    EXPECT_EQ(annotate_connection_stage(with_detail, stage::test_connection, stage::control_session).detail,
              "Connection stage: Test Connection / Control session.");
    EXPECT_EQ(annotate_connection_stage(app_error_from_message("m"), "Introspect", stage::sql_session).detail,
              "Connection stage: Introspect / SQL session.");
}

TEST(AppError, ConnectionTextsKeepTheServerReport) {
    // `startup` is passed on with the text; it is false in the two cases where an established
    // connection breaks.
    struct Case {
        std::string text;
        bool startup;
        AppError expected;
    };
    // With a server report, its code and fields are used: "FATAL:  28P01: password..." gives code
    // 28P01 and the bare sentence, and LOCATION is dropped. If two addresses were tried, the
    // report from the second wins over the first one's "Connection refused". Without a report the
    // message is a general one, and in most of these cases the detail carries the original line
    // without its final line break.
    const Case cases[] = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed "
         "for user \"x\"\nLOCATION:  auth_failed, auth.c:323\n",
         true, AppError{"password authentication failed for user \"x\"", "28P01", std::nullopt, std::nullopt, {}}},
        {"connection to server at \"::1\", port 5432 failed: Connection refused\n\tIs the server running?\n"
         "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  3D000: database \"nope\" does not exist\n"
         "DETAIL:  more\nthan one line\nHINT:  try another\n",
         true, AppError{"database \"nope\" does not exist", "3D000", "more\nthan one line", "try another", {}}},
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n", true,
         AppError{"error connecting to server", {}, "connection to server at \"127.0.0.1\", port 1 failed: "
                                                    "Connection refused", {}, {}}},
        {"server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n", false,
         AppError{"connection closed", {}, {}, {}, {}}},
        {"could not receive data from server: Connection reset by peer\n", false,
         AppError{"error communicating with the server", {}, "could not receive data from server: Connection reset by "
                                                             "peer", {}, {}}},
        {"channel binding required, but server authenticated client without channel binding\n", true,
         AppError{"authentication error", {}, "server did not use channel binding", {}, {}}},
        {"SSL error: certificate verify failed\n", true,
         AppError{"error performing TLS handshake", {}, "SSL error: certificate verify failed", {}, {}}},
    };
    // Prints the input text on failure, which tells the cases apart.
    for (const auto& c : cases) EXPECT_EQ(app_error_from_connection_text(c.text, c.startup), c.expected) << c.text;
}

}  // namespace
}  // namespace sorvel::database
