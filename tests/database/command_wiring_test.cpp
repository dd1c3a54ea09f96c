// The connection commands as the interface calls them: JSON arguments
// through the command table, against the PostgreSQL fixture.
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "support/call_capture.hpp"
#include "database_test_support.hpp"

namespace sorvel {
namespace {

using testing::fixture_config_json;

// Passing the config as JSON covers the decoding of arguments as well as the connection itself.
TEST(ConnectionCommands, TestConnectionReadsItsConfigFromJson) {
    const auto pg = testing::postgres_service();
    ASSERT_TRUE(pg.has_value()) << "the postgres fixture is not running";
    app::Application application(app::generate_app_context());

    auto info = testing::call_command(application, "test_database_connection", {{"config", fixture_config_json(*pg, pg->password)}});
    ASSERT_TRUE(info.has_value()) << info.error().dump();
    EXPECT_EQ((*info)["database"], pg->database);
    EXPECT_EQ((*info)["user"], pg->user);

    // The server's code for a wrong password, 28P01, must reach the caller unchanged.
    auto refused = testing::call_command(application, "test_database_connection", {{"config", fixture_config_json(*pg, "wrong")}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error()["code"], "28P01");

    // A number where the host needs text fails in decoding. This error is a plain string, not an
    // object with a message, and it names the argument and the command; the decoder's own words
    // after the colon are left open.
    auto malformed = testing::call_command(application, "connect_database", {{"config", {{"host", 5}}}});
    ASSERT_FALSE(malformed.has_value());
    EXPECT_TRUE(malformed.error().get<std::string>().starts_with("invalid args `config` for command `connect_database`: "))
        << malformed.error().dump();
}

}  // namespace
}  // namespace sorvel
