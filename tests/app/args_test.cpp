// Argument decoding as the interface meets it: the exact error texts, through
// the real command table, for commands of every argument kind.
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "support/call_capture.hpp"

namespace sorvel::app {
namespace {

using nlohmann::json;

// One row pairs a command and its payload text with the reply expected for it. The text is parsed
// in the test body, so a typo in the JSON fails there and never reaches the decoder.
struct DecodeCase {
    const char* command;
    const char* payload;
    // Compared as a whole string, so the wording, the backticks and the order of listed variants
    // are all pinned.
    const char* error;
};

class ArgumentDecoding : public ::testing::TestWithParam<DecodeCase> {
protected:
    // The static local is built when the first case asks for it and is then shared by the later
    // ones. That suits this table because each row expects to be turned away during decoding; a
    // row whose command really ran could leave state behind for the next.
    static Application& application() {
        static Application app(generate_app_context());
        return app;
    }
};

TEST_P(ArgumentDecoding, AnswersTheBridgeText) {
    const auto& c = GetParam();
    auto outcome = testing::call_command(application(), c.command, json::parse(c.payload));
    // Stops the case if the command was accepted, because there would be no error to read below.
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), command::ReplyJson(c.error));
}

// Three families of failure appear: a missing key, a wrong JSON type ("invalid type") and a right
// type outside its range ("invalid value"). For `limit`, 4294967296 is 2^32, one above the largest
// u32, so it is an invalid value just like -1, while 1.5 for `offset` is an invalid type. A bad
// element inside a list or object is reported under the outer argument: the 3 in `["a",3]` is
// blamed on `retain`. The first row also shows that a null `sessionId` is accepted, since the
// complaint is about `sql`.
INSTANTIATE_TEST_SUITE_P(
    Commands, ArgumentDecoding,
    ::testing::Values(
        DecodeCase{"execute_query", R"({"sessionId":null})",
                   "invalid args `sql` for command `execute_query`: command execute_query missing required key sql"},
        DecodeCase{"execute_query", R"({"sql":5})",
                   "invalid args `sql` for command `execute_query`: invalid type: integer `5`, expected a string"},
        DecodeCase{"execute_query", R"({"sessionId":7,"sql":"SELECT 1"})",
                   "invalid args `sessionId` for command `execute_query`: invalid type: integer `7`, expected a string"},
        DecodeCase{"grid_page",
                   R"({"token":"t","offset":0,"limit":-1,"sort":[],"filters":[]})",
                   "invalid args `limit` for command `grid_page`: invalid value: integer `-1`, expected u32"},
        DecodeCase{"grid_page",
                   R"({"token":"t","offset":1.5,"limit":10,"sort":[],"filters":[]})",
                   "invalid args `offset` for command `grid_page`: invalid type: floating point `1.5`, expected u64"},
        DecodeCase{"grid_page",
                   R"({"token":"t","offset":0,"limit":4294967296,"sort":[],"filters":[]})",
                   "invalid args `limit` for command `grid_page`: invalid value: integer `4294967296`, expected u32"},
        DecodeCase{"grid_page", R"({"token":"t","offset":0,"limit":10,"sort":null,"filters":[]})",
                   "invalid args `sort` for command `grid_page`: invalid type: null, expected a sequence"},
        DecodeCase{"grid_page", R"({"token":"t","offset":0,"limit":10,"sort":[{"column":0,"direction":"up"}]})",
                   "invalid args `sort` for command `grid_page`: unknown variant `up`, expected `asc` or `desc`"},
        DecodeCase{"grid_page", R"({"token":"t","offset":0,"limit":10,"sort":[],"filters":[{"column":0,"operator":"like"}]})",
                   "invalid args `filters` for command `grid_page`: unknown variant `like`, expected one of `eq`, `neq`, "
                   "`contains`, `gt`, `gte`, `lt`, `lte`, `between`, `isNull`, `isNotNull`"},
        DecodeCase{"export_result", R"({"request":{"exportId":"e","scope":"some","format":"csv"}})",
                   "invalid args `request` for command `export_result`: unknown variant `some`, expected one of `selected`, "
                   "`loaded`, `all`"},
        DecodeCase{"finish_transaction", R"({"commit":"yes"})",
                   "invalid args `commit` for command `finish_transaction`: invalid type: string \"yes\", expected a "
                   "boolean"},
        DecodeCase{"finish_transaction", R"({"commit":null})",
                   "invalid args `commit` for command `finish_transaction`: invalid type: null, expected a boolean"},
        DecodeCase{"manage_grid_results", R"({"retain":["a",3],"release":[]})",
                   "invalid args `retain` for command `manage_grid_results`: invalid type: integer `3`, expected a "
                   "string"},
        DecodeCase{"manage_grid_results", R"({"retain":[]})",
                   "invalid args `release` for command `manage_grid_results`: command manage_grid_results missing "
                   "required key release"},
        DecodeCase{"configure_installed_assistant", R"({"provider":"copilot","approved":true,"expectedRevision":0})",
                   "invalid args `provider` for command `configure_installed_assistant`: unknown variant `copilot`, "
                   "expected one of `codex`, `gemini`, `claude`"},
        DecodeCase{"configure_installed_assistant", R"({"provider":"codex","approved":true,"expectedRevision":-3})",
                   "invalid args `expectedRevision` for command `configure_installed_assistant`: invalid value: "
                   "integer `-3`, expected u64"},
        DecodeCase{"quit_ready", R"({"requestId":1})",
                   "invalid args `saved` for command `quit_ready`: command quit_ready missing required key saved"},
        DecodeCase{"copy_text", R"({"text":["a"]})",
                   "invalid args `text` for command `copy_text`: invalid type: sequence, expected a string"},
        DecodeCase{"cancel_result_export", R"({"sessionId":null})",
                   "invalid args `exportId` for command `cancel_result_export`: command cancel_result_export missing "
                   "required key exportId"},
        // The first failing argument in table order is reported; later ones are not looked at.
        DecodeCase{"open_table", R"({"schema":1,"table":2})",
                   "invalid args `schema` for command `open_table`: invalid type: integer `1`, expected a string"}));

// A bytes payload has no keys, so decoding fails on `sessionId`, the first argument, even though
// the table above shows that a JSON payload may leave it out: `{"sql":5}` is faulted for `sql`
// only. A plain TEST can reuse the suite name because the parameterized cases are registered under
// the prefix `Commands/`.
TEST(ArgumentDecoding, BytesPayloadFailsTheFirstArgument) {
    Application app(generate_app_context());
    // The reply callback keeps its own reference to the promise, so the promise exists for as long
    // as the callback may still run.
    auto promise = std::make_shared<std::promise<command::CommandOutcome>>();
    command::CommandCall call;
    call.name = "execute_query";
    // The call is put together by hand here because the helper used above is handed parsed JSON,
    // which cannot express this kind of payload.
    call.payload = command::CommandCall::Bytes{{1, 2, 3}};
    call.reply = command::ReplyChannel([promise](command::CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
    // True even though the arguments are bad: the decoding failure travels through the reply
    // channel, not through this return value.
    ASSERT_TRUE(invoke_handler(app, call));
    // Blocks until the reply arrives, so the test does not depend on which thread sends it.
    auto outcome = promise->get_future().get();
    EXPECT_EQ(outcome.error(), command::ReplyJson("invalid args `sessionId` for command `execute_query`: command execute_query "
                                         "expected a value for key sessionId but the IPC call used a bytes payload"));
}

// The counterpart of the failure table: these payloads have to get past decoding, which shows in
// the command giving its normal answer instead of an "invalid args" text.
TEST(ArgumentDecoding, OptionalAndIgnoredMembersPassDecoding) {
    Application app(generate_app_context());
    // Absent and null optional flags both mean "no value"; unread members are ignored.
    for (const char* payload : {R"({})", R"({"automatic":null})", R"({"automatic":false,"extra":1})"}) {
        auto outcome = testing::call_command(app, "check_updates", json::parse(payload));
        // Decoded: the command answers the status, and this build, which names no update server, checks nothing.
        ASSERT_TRUE(outcome.has_value()) << payload;
        // The same two values are expected for all three payloads, so an explicit `false` for
        // `automatic` gives the same answer here as null or no key at all.
        EXPECT_EQ((*outcome)["phase"], "idle") << payload;
        EXPECT_EQ((*outcome)["enabled"], false) << payload;
    }
}

}  // namespace
}  // namespace sorvel::app
