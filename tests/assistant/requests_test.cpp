// Cancelling assistant requests and PostgreSQL programs: what is signalled and what is remembered.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "assistant/requests.hpp"
#include "pg_tools/tool_operations.hpp"

namespace sorvel {
namespace {

using assistant::Assistant;
using assistant::RunningRequest;

// Puts a running request straight into the slot, without going through the acquiring coroutine, so
// these tests need no event loop.
void start(Assistant& assistant, std::string window, std::string id) {
    ASSERT_TRUE(assistant.requests.with([&](assistant::AssistantSlot& slot) {
        slot.running = RunningRequest{std::move(window), std::move(id)};
    }));
}

// Copies the whole slot while the lock is held, so the checks that follow can read it without
// blocking the code under test.
assistant::AssistantSlot snapshot(Assistant& assistant) {
    return *assistant.requests.with([](assistant::AssistantSlot& slot) { return slot; });
}

// Window and id must both match for the running request to be signalled. Otherwise the pair is
// stored, so that a request which has not started yet can find its cancellation later.
TEST(AssistantCancel, TheRunningRequestOfTheCallingWindowOnly) {
    const struct {
        const char* window;
        const char* id;
        bool cancels_running;
        bool remembered;
    } cases[] = {
        {"main", "r1", true, false},
        {"project-2", "r1", false, true},  // another window's request is not touched
        {"main", "r2", false, true},
        {"main", "R1", false, true},  // ids compare byte for byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.id);
        Assistant assistant;
        start(assistant, "main", "r1");
        int woken = 0;
        // Registers a waiter by hand to make the wake-up visible.
        ASSERT_TRUE(assistant.requests.with([&](assistant::AssistantSlot& slot) {
            slot.change_waiters.push_back([&] { ++woken; });
        }));
        assistant::cancel_request(assistant, c.window, c.id);
        const auto slot = snapshot(assistant);
        EXPECT_EQ(slot.running->cancel->raised(), c.cancels_running);
        EXPECT_EQ(slot.pre_cancelled.contains({c.window, c.id}), c.remembered);
        // Waiters are woken only when a pair was remembered, since one of them may be the request
        // being cancelled. Signalling the running request wakes none of them here.
        EXPECT_EQ(woken, c.remembered ? 1 : 0);
    }
}

// The ids run from `id-00` to `id-64`, which is 65 pairs, so the last insertion pushes one out.
// Pairs are dropped in sort order, not by age; the two-digit padding makes `id-00` both the
// smallest and the oldest.
TEST(AssistantCancel, RemembersAtMost64PairsDroppingTheSmallest) {
    Assistant assistant;
    for (int i = 0; i < 65; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "id-%02d", i);
        assistant::cancel_request(assistant, "main", id);
    }
    const auto slot = snapshot(assistant);
    EXPECT_EQ(slot.pre_cancelled.size(), 64u);
    EXPECT_FALSE(slot.pre_cancelled.contains({"main", "id-00"}));
    EXPECT_TRUE(slot.pre_cancelled.contains({"main", "id-64"}));
}

// The limit is inclusive: 64 bytes are kept and 65 are ignored without an error.
TEST(AssistantCancel, AnIdLongerThan64BytesIsNotRemembered) {
    Assistant assistant;
    assistant::cancel_request(assistant, "main", std::string(65, 'x'));
    assistant::cancel_request(assistant, "main", std::string(64, 'y'));
    const auto slot = snapshot(assistant);
    EXPECT_EQ(slot.pre_cancelled.size(), 1u);
    EXPECT_TRUE(slot.pre_cancelled.contains({"main", std::string(64, 'y')}));
}

// Closing a window touches three things: the running request is signalled, and the window's
// remembered cancellations and waiting entry are removed. The entries of `main` are there to show
// that other windows keep theirs.
TEST(AssistantCancel, AClosedWindowLeavesNothingBehind) {
    Assistant assistant;
    start(assistant, "project-1", "r1");
    assistant::cancel_request(assistant, "project-1", "later");
    assistant::cancel_request(assistant, "main", "other");
    ASSERT_TRUE(assistant.requests.with([](assistant::AssistantSlot& slot) {
        slot.waiting = {{"project-1", {"queued", false}}, {"main", {"queued", false}}};
    }));
    assistant::release_window(assistant, "project-1");
    const auto slot = snapshot(assistant);
    EXPECT_TRUE(slot.running->cancel->raised());
    EXPECT_EQ(slot.pre_cancelled, (std::set<std::pair<std::string, std::string>>{{"main", "other"}}));
    EXPECT_EQ(slot.waiting.size(), 1u);

    // Unlike closing one window, stopping for exit clears the waiting entries of every window.
    assistant::stop_for_exit(assistant);
    EXPECT_TRUE(snapshot(assistant).waiting.empty());
}

// The registry does not keep the signal alive: once the test drops the last owner, the entry for
// `main` no longer counts as a running program and cancelling returns false.
TEST(ToolCancel, SignalsOnlyAMatchingProgramThatIsStillListenedTo) {
    pg_tools::ToolOperations operations;
    auto signal = std::make_shared<CancelSignal>();
    ASSERT_TRUE(operations.running.with([&](auto& running) { running["main"] = {"r1", signal}; }));
    EXPECT_FALSE(pg_tools::cancel_tool_operation(operations, "main", "r2"));
    EXPECT_FALSE(pg_tools::cancel_tool_operation(operations, "project-1", "r1"));
    EXPECT_FALSE(signal->raised());
    bool woken = false;
    // The callback must have run by the time cancel_tool_operation returns, because `woken` is
    // checked right after it without waiting.
    signal->on_raise([&] { woken = true; });
    EXPECT_TRUE(pg_tools::cancel_tool_operation(operations, "main", "r1"));
    EXPECT_TRUE(signal->raised() && woken);
    signal.reset();  // the program ended
    // No id is given, so no id mismatch can explain the refusal; only the ended program does.
    EXPECT_FALSE(pg_tools::cancel_tool_operation(operations, "main", std::nullopt));
}

}  // namespace
}  // namespace sorvel
