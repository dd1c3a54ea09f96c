// One page message through the shell's routing: key, grant, then the table.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "app/application.hpp"
#include "app/command_table.hpp"
#include "shell/ipc.hpp"

namespace sorvel::shell {
namespace {

constexpr std::string_view key = "0123456789abcdef0123456789abcdef";

// What a reply carries: the id it was sent for and the command's result or error.
struct Routed {
    std::uint64_t id;
    command::CommandOutcome outcome;
};

// Sends one message and waits for its reply. The EXPECT demands that routing accepts the message,
// so this suits commands refused by the grant, which still get a reply, but not messages that are
// dropped.
std::optional<Routed> route(app::Application& application, const std::string& window, const nlohmann::json& message,
                            bool automation = false) {
    // Shared with the callback, so the promise still exists if a reply arrives after the wait
    // below has given up. A second reply would make set_value throw.
    auto promise = std::make_shared<std::promise<Routed>>();
    auto answer = promise->get_future();
    EXPECT_TRUE(route_ipc_message(
        application.config(), app::command_handler(application), key, window, message.dump(),
        [promise](std::uint64_t id, command::CommandOutcome outcome) { promise->set_value({id, std::move(outcome)}); },
        automation));
    // Gives up after ten seconds, so a lost reply fails the test instead of hanging it.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

// A well-formed message with fixed id 7, which the tests expect back. The key can be replaced to
// build a message that must be dropped.
nlohmann::json message(std::string cmd, std::string with_key = std::string(key)) {
    return {{"cmd", std::move(cmd)}, {"id", 7}, {"args", nlohmann::json::object()}, {"key", std::move(with_key)}};
}

TEST(IpcRouting, AGrantedWindowReachesTheCommand) {
    app::Application application(app::generate_app_context());
    for (const char* window : {"main", "project-3"}) {
        auto routed = route(application, window, message("update_status"));
        ASSERT_TRUE(routed.has_value());
        EXPECT_EQ(routed->id, 7u);
        ASSERT_TRUE(routed->outcome.has_value());
        EXPECT_EQ((*routed->outcome)["phase"], "idle");
    }
}

// Names and windows must match exactly: a capital letter, a trailing space or a missing hyphen
// ("project1") is enough for a refusal. The page still gets an answer, which repeats the name as
// it was sent. automation_echo is refused here because route leaves automation off.
TEST(IpcRouting, RefusesNamesAndWindowsOutsideTheGrant) {
    app::Application application(app::generate_app_context());
    struct Case {
        const char* window;
        const char* cmd;
    } cases[] = {{"main", "no_such_command"}, {"main", "Update_status"}, {"main", "update_status "},
                 {"automation-1", "update_status"}, {"Main", "update_status"}, {"project1", "load_workspace"},
                 {"main", "automation_echo"}};
    for (const auto& c : cases) {
        auto routed = route(application, c.window, message(c.cmd));
        ASSERT_TRUE(routed.has_value()) << c.cmd;
        EXPECT_EQ(routed->outcome.error(), command::ReplyJson(std::string("Command ") + c.cmd + " not allowed by ACL"));
    }
}

TEST(IpcRouting, DropsMessagesWithoutTheKeyOrMalformed) {
    app::Application application(app::generate_app_context());
    // The wrong key has 32 characters like the right one, so its length cannot give it away. The
    // others lack the key, the id or the command, or are not an object at all.
    const nlohmann::json dropped[] = {
        message("update_status", "wrong-key-wrong-key-wrong-key-xx"),
        message("update_status", ""),
        {{"cmd", "update_status"}, {"id", 1}},
        {{"cmd", "update_status"}, {"key", key}},
        {{"id", 1}, {"key", key}},
        "update_status",
        nlohmann::json::array(),
    };
    // Dropping means returning false and never calling back, so the sender learns nothing about
    // why.
    for (const auto& m : dropped) {
        bool replied = false;
        EXPECT_FALSE(route_ipc_message(application.config(), app::command_handler(application), key, "main", m.dump(),
                                       [&](std::uint64_t, command::CommandOutcome) { replied = true; }));
        EXPECT_FALSE(replied) << m.dump();
    }
    // Kept out of the table because dump() can only produce valid JSON.
    bool replied = false;
    EXPECT_FALSE(route_ipc_message(application.config(), app::command_handler(application), key, "main", "{not json",
                                   [&](std::uint64_t, command::CommandOutcome) { replied = true; }));
    EXPECT_FALSE(replied);
}

TEST(IpcRouting, TextWithHalfASurrogatePairIsRefusedWithASentenceAndNeverRun) {
    app::Application application(app::generate_app_context());
    const std::string broken = R"({"cmd":"copy_text","id":9,"args":{"text":"a\ud83d b"},"key":")" + std::string(key) + R"("})";
    const std::string lone_low = R"({"cmd":"copy_text","id":9,"args":{"text":"\ude00"},"key":")" + std::string(key) + R"("})";
    for (const auto& text : {broken, lone_low}) {
        // Filled through a reference and read straight after the call, so this refusal must be
        // answered before route_ipc_message returns. It still carries id 9, which lets the page
        // match it to its request.
        std::optional<Routed> routed;
        route_ipc_message(application.config(), app::command_handler(application), key, "main", text,
                          [&](std::uint64_t id, command::CommandOutcome outcome) { routed = Routed{id, std::move(outcome)}; });
        ASSERT_TRUE(routed.has_value()) << text;
        EXPECT_EQ(routed->id, 9u);
        EXPECT_EQ(routed->outcome.error(),
                  "The request contains a broken Unicode character (an unpaired surrogate). Remove it and try again.");
    }
    // A whole pair (and an escaped backslash before a "u") is ordinary text.
    const std::string paired = R"({"cmd":"update_status","id":3,"args":{"note":"\ud83d\ude00 \\ud83d"},"key":")" +
                               std::string(key) + R"("})";
    // A command that is really run may answer later, so this case waits on a promise instead of a
    // local variable.
    auto whole = std::make_shared<std::promise<Routed>>();
    route_ipc_message(application.config(), app::command_handler(application), key, "main", paired,
                      [whole](std::uint64_t id, command::CommandOutcome outcome) { whole->set_value({id, std::move(outcome)}); });
    EXPECT_TRUE(whole->get_future().get().outcome.has_value());
}

// The same command is refused to the same window when automation is false; the flag alone admits
// it. Asking for 5 bytes returns five x characters.
TEST(IpcRouting, TheEchoExistsOnlyForTheHarness) {
    app::Application application(app::generate_app_context());
    auto m = message("automation_echo");
    m["args"] = {{"bytes", 5}};
    auto routed = route(application, "main", m, true);
    ASSERT_TRUE(routed.has_value());
    EXPECT_EQ(*routed->outcome, command::ReplyJson("xxxxx"));
}

// The name comes from the page, so a line break or quote in it becomes "?" and cannot split or
// fake a log line. Long names are cut: 100 characters become the first 64 plus "...".
TEST(IpcRouting, LogLinesNameTheCommandOnly) {
    EXPECT_EQ(loggable_name("update_status"), "update_status");
    EXPECT_EQ(loggable_name("a\nb\"c"), "a?b?c");
    EXPECT_EQ(loggable_name(""), "(unnamed)");
    EXPECT_EQ(loggable_name(std::string(100, 'a')), std::string(64, 'a') + "...");
}

}  // namespace
}  // namespace sorvel::shell
