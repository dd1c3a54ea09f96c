/*
 * Checks the command table and the way a call travels from it to an answer: a name is looked up
 * exactly, invoke_handler starts the command, and the result comes back once through a
 * ReplyChannel. Some commands answer before invoke_handler returns and others from a different
 * thread, so the dispatching tests build their CommandCall by hand to observe when and where the
 * callback runs. The remaining tests pin which window labels are granted and the fixed
 * configuration values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "app/config.hpp"
#include "support/call_capture.hpp"

namespace sorvel::app {
namespace {

// Adding or removing a command means changing the counts here, and the name list too if it runs in
// place. The table and the set of names must have equal sizes; a duplicated name would shrink only
// the set.
TEST(CommandTable, HoldsTheEightyEightCommandsOnce) {
    const auto table = command_table();
    std::set<std::string_view> names;
    std::set<std::string_view> in_place;
    for (const auto& spec : table) {
        names.insert(spec.name);
        // Collects the commands marked to run on the main thread, so that moving one to or from
        // that group has to be a deliberate change to the list below.
        if (spec.runs == Runs::main) in_place.insert(spec.name);
        EXPECT_GE(spec.name.size(), 7u) << spec.name;
        EXPECT_LE(spec.name.size(), 29u) << spec.name;
    }
    EXPECT_EQ(table.size(), 88u);
    EXPECT_EQ(names.size(), 88u);
    EXPECT_EQ(in_place, (std::set<std::string_view>{"cancel_assistant", "cancel_result_export", "cancel_database_tool",
                                                    "request_quit", "update_status", "install_update", "copy_text",
                                                    "read_text"}));
}

// Near misses cover letter case, a trailing space, a different separator, a missing last letter
// and the empty name. The 300-character name lies far beyond the longest entry, 29, and must
// simply not be found.
TEST(CommandTable, MatchesNamesExactly) {
    EXPECT_NE(find_command("ai_chat"), nullptr);
    EXPECT_NE(find_command("configure_installed_assistant"), nullptr);
    for (const char* near : {"Execute_query", "execute_query ", "execute-query", "execute_quer", "", "x"}) {
        EXPECT_EQ(find_command(near), nullptr) << near;
    }
    EXPECT_EQ(find_command(std::string(300, 'a')), nullptr);
}

// `answer` is a plain local without any waiting, which works only because `update_status` is one
// of the in-place commands and has replied by the time invoke_handler returns.
TEST(CommandTable, SynchronousCommandsAnswerBeforeReturning) {
    Application app(generate_app_context());
    std::optional<command::CommandOutcome> answer;
    command::CommandCall call;
    call.name = "update_status";
    call.window_label = "main";
    call.reply = command::ReplyChannel([&](command::CommandOutcome outcome) { answer = std::move(outcome); });
    ASSERT_TRUE(invoke_handler(app, call));
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value());
    // Comparing the dumped text also pins the order of the members and the explicit nulls, which a
    // comparison of JSON values would not do for the order.
    EXPECT_EQ(answer->value().dump(),
              R"({"revision":0,"phase":"idle","currentVersion":"1.0.0","availableVersion":null,"notes":null,)"
              R"("downloaded":0,"total":null,"error":null,"enabled":false})")
        << "the build tree names no update server";
}

TEST(CommandTable, TasksAnswerFromTheRuntime) {
    Application app(generate_app_context());
    const auto caller = std::this_thread::get_id();
    std::thread::id replier;
    auto promise = std::make_shared<std::promise<command::CommandOutcome>>();
    command::CommandCall call;
    call.name = "support_diagnostics";
    call.window_label = "project-1";
    call.reply = command::ReplyChannel([&, promise](command::CommandOutcome outcome) {
        // Stored before set_value, so the caller, which reads it only after get() returns, sees
        // the finished write without a lock.
        replier = std::this_thread::get_id();
        promise->set_value(std::move(outcome));
    });
    ASSERT_TRUE(invoke_handler(app, call));
    auto outcome = promise->get_future().get();
    EXPECT_NE(replier, caller);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ((*outcome)["format"], "sorvel-diagnostics");
}

// The second send is dropped, and a channel destroyed without any send delivers a fixed error from
// its destructor. The inner blocks force that destruction before `sent` is compared, giving
// exactly two entries: 1, then the error text.
TEST(ReplyChannel, AnswersOnceAndNeverLeavesACallWaiting) {
    std::vector<command::ReplyJson> sent;
    {
        command::ReplyChannel channel([&](command::CommandOutcome outcome) { sent.push_back(outcome.has_value() ? *outcome : outcome.error()); });
        channel.send(command::ReplyJson(1));
        channel.send(command::ReplyJson(2));
    }
    {
        command::ReplyChannel dropped([&](command::CommandOutcome outcome) { sent.push_back(outcome.error()); });
    }
    EXPECT_EQ(sent, (std::vector<command::ReplyJson>{1, "The command ended without an answer."}));
}

// A label is granted if it is exactly `main` or starts with `project-`; nothing needs to follow
// the dash, so `project-` itself passes while `project1` does not.
TEST(WindowGrant, AdmitsMainAndProjectWindowsOnly) {
    const auto config = generate_app_context();
    for (const char* label : {"main", "project-1", "project-42", "project-"}) {
        EXPECT_TRUE(window_is_granted(config, label)) << label;
    }
    for (const char* label : {"Main", "main2", "project1", "Project-1", "automation-1", ""}) {
        EXPECT_FALSE(window_is_granted(config, label)) << label;
    }
}

TEST(Configuration, IsBuiltOnItsOwnThreadWithTheFixedValues) {
    const auto config = generate_app_context_on_thread();
    EXPECT_EQ(config.identifier, "local.sorvel.postgres");
    EXPECT_EQ(config.product_name, "Sorvel");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.start_window.label, "main");
    EXPECT_EQ(config.start_window.width, 1380);
    EXPECT_EQ(config.start_window.height, 900);
    EXPECT_EQ(config.start_window.min_width, 900);
    EXPECT_EQ(config.start_window.min_height, 650);
    EXPECT_EQ(config.content_security_policy,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'self' ipc:; object-src 'none'; base-uri 'none'; form-action 'none'");
}

}  // namespace
}  // namespace sorvel::app
