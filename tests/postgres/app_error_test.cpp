/*
 * Checks how plain texts become the errors the program shows: the stage line added to a failed
 * connection, the prefix and code of an SSH failure, and the parsing of libpq's connection texts.
 * No server is needed, since the texts are written out here in the form libpq gives them. The
 * first test sends its errors through annotate_connection_stage and looks at the detail that comes
 * out. The last one runs a table through app_error_from_connection_text and compares whole
 * AppError values, so a stray detail or a lost code fails just like a wrong message.
 */
#include <gtest/gtest.h>

#include "model/app_error_form.hpp"
#include "postgres/server_errors.hpp"
#include "postgres/connection_stage.hpp"

namespace sorvel::postgres {
namespace {

TEST(AppError, StageLineJoinsTheDetail) {
    AppError with_detail = app_error_from_message("m");
    with_detail.detail = "X";
    with_detail.code = "28P01";
    // An existing detail keeps its place and the stage line follows on a line of its own. The code
    // is checked too, because adding a stage must not cost the error its SQLSTATE.
    auto annotated = postgres::annotate_connection_stage(with_detail, postgres::stage::connect, postgres::stage::sql_session);
    EXPECT_EQ(annotated.detail, "X\nConnection stage: Connect / SQL session.");
    EXPECT_EQ(annotated.code, "28P01");
    // An empty detail counts as none: joined as it stands, it would leave a line break in front of
    // the stage line.
    with_detail.detail = "";
    EXPECT_EQ(postgres::annotate_connection_stage(with_detail, postgres::stage::test_connection, postgres::stage::control_session).detail,
              "Connection stage: Test Connection / Control session.");
    // Here the detail is unset rather than empty, and the operation is given as plain text instead
    // of a stage constant. Both must give the same form.
    EXPECT_EQ(postgres::annotate_connection_stage(app_error_from_message("m"), "Introspect", postgres::stage::sql_session).detail,
              "Connection stage: Introspect / SQL session.");
}

TEST(AppError, AnSshClientFailureCarriesItsTextAndTheSshCode) {
    EXPECT_EQ(app_error_from_ssh("Connection refused"),
              (AppError{"SSH connection failed: Connection refused", "SSH_ERROR", {}, {}, {}}));
}

TEST(AppError, ConnectionTextsKeepTheServerReport) {
    struct Case {
        std::string text;
        // The rows pass true for texts of a failed attempt to connect, and false for those of a
        // connection lost later.
        bool startup;
        AppError expected;
    };
    // A server report loses its address prefix, severity, SQLSTATE and LOCATION line: "FATAL:
    // 28P01: password..." gives the code 28P01 and a message that starts at "password". A DETAIL
    // may run over several lines and ends where HINT begins. Where a text holds no server report,
    // the message is a general one, and the detail may carry libpq's own sentence without its
    // final line break.
    const Case cases[] = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed "
         "for user \"x\"\nLOCATION:  auth_failed, auth.c:323\n",
         true, AppError{"password authentication failed for user \"x\"", "28P01", std::nullopt, std::nullopt, {}}},
        {"connection to server at \"::1\", port 5432 failed: Connection refused\n\tIs the server running?\n"
         "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  3D000: database \"nope\" does not exist\n"
         "DETAIL:  more\nthan one line\nHINT:  try another\n",
         true, AppError{"database \"nope\" does not exist", "3D000", "more\nthan one line", "try another", {}}},
        // "prefer": the attempt with TLS, then the one without; the wrong password leads whichever came first.
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed "
         "for user \"x\"\nLOCATION:  auth_failed, auth.c:323\nconnection to server at \"127.0.0.1\", port 5432 failed: "
         "FATAL:  28000: pg_hba.conf rejects connection for host \"127.0.0.1\", user \"x\", database \"d\", no "
         "encryption\nLOCATION:  ClientAuthentication, auth.c:531\n",
         true, AppError{"password authentication failed for user \"x\"", "28P01",
                        "Another attempt failed too: pg_hba.conf rejects connection for host \"127.0.0.1\", user \"x\", "
                        "database \"d\", no encryption (SQLSTATE 28000).",
                        std::nullopt, {}}},
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28000: no pg_hba.conf entry for host\n"
         "DETAIL:  first detail\nconnection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password "
         "authentication failed for user \"x\"\n",
         true, AppError{"password authentication failed for user \"x\"", "28P01",
                        "Another attempt failed too: no pg_hba.conf entry for host (SQLSTATE 28000).", std::nullopt, {}}},
        // Two addresses refusing alike say it once.
        {"connection to server at \"::1\", port 5432 failed: FATAL:  3D000: database \"nope\" does not exist\n"
         "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  3D000: database \"nope\" does not exist\n",
         true, AppError{"database \"nope\" does not exist", "3D000", std::nullopt, std::nullopt, {}}},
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
    // Printing the text names the failing row, and EXPECT lets the loop go on, so one run shows
    // every row that fails.
    for (const auto& c : cases) EXPECT_EQ(postgres::app_error_from_connection_text(c.text, c.startup), c.expected) << c.text;
}

}  // namespace
}  // namespace sorvel::postgres
