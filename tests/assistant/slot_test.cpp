// The single AI request slot: who acquires, who gives way, who is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "assistant/requests.hpp"
#include "assistant/slot.hpp"

namespace sorvel {
namespace {

using assistant::Assistant;
using assistant::AssistantGuard;

// A claim started on the test's io_context; `done` once it acquired, gave way or failed.
struct Claim {
    // Stays false while the request is still queued, which is how the tests tell waiting from any
    // of the three endings.
    bool done = false;
    std::optional<AssistantGuard> guard;
    // Giving way is not an error: the claim ends without a guard and without a message.
    bool declined = false;
    std::string error;
};

// Runs the acquiring coroutine on an io_context that the test drives by hand on its own thread.
// Nothing moves between calls to settle(), so each step of a contest for the slot can be
// inspected.
class SlotTest : public ::testing::Test {
protected:
    // Settles before returning, so a claim that can be decided at once is already decided. One
    // that has to wait comes back with `done` false and is completed by a later settle().
    std::shared_ptr<Claim> claim(const std::string& window, const std::string& id, bool preemptible) {
        auto claim = std::make_shared<Claim>();
        asio::co_spawn(io, assistant::begin_assistant_request(assistant, window, id, preemptible),
                       [claim](std::exception_ptr, assistant::SlotClaim outcome) {
                           claim->done = true;
                           // The outcome has two layers: an error, or an optional that is empty
                           // when the request gave way and otherwise holds the guard, which is
                           // moved into the claim.
                           if (!outcome) claim->error = outcome.error();
                           else if (!*outcome) claim->declined = true;
                           else claim->guard.emplace(std::move(**outcome));
                       });
        settle();
        return claim;
    }
    // poll() runs whatever is ready without waiting. An io_context that ran out of work stays
    // stopped, so without restart() the next poll would return at once and do nothing.
    void settle() {
        io.restart();
        io.poll();
    }
    // Copies only the three fields the tests look at and leaves the registered wake-up callbacks
    // out.
    assistant::AssistantSlot snapshot() {
        return *assistant.requests.with([](assistant::AssistantSlot& slot) {
            assistant::AssistantSlot copy;
            copy.running = slot.running;
            copy.waiting = slot.waiting;
            copy.pre_cancelled = slot.pre_cancelled;
            return copy;
        });
    }

    asio::io_context io;
    Assistant assistant;
};

// Both ends of the range are inclusive. The begin call is tested along with the checker, so an
// invalid id must be refused there too.
TEST_F(SlotTest, RequestIdsAreEightToSixtyFourLettersDigitsOrDashes) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"abcdefg", false},            // 7 bytes
        {"abcd_efgh", false},          // underscore
        {std::string(64, '-'), true},  // 64 bytes of '-'
        {std::string(65, 'a'), false},
        {"A1b2-C3d4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(assistant::valid_request_id(c.id), c.valid);
        // The claim, and any guard in it, goes away at the end of the iteration, so the next row
        // finds the slot free.
        auto outcome = claim("main", c.id, false);
        ASSERT_TRUE(outcome->done);
        EXPECT_EQ(outcome->error, c.valid ? "" : "Invalid assistant request.");
    }
}

// Explicit requests are those claimed with `preemptible` false. They do not queue behind one
// another: a different request is told the slot is busy, and a repeat of the same window and id
// gets its own message.
TEST_F(SlotTest, ASecondExplicitRequestIsRefusedAtOnceAndTheSameOneIsAlreadyRunning) {
    auto first = claim("main", "request-1", false);
    ASSERT_TRUE(first->guard);
    auto other_window = claim("project-1", "request-2", false);
    EXPECT_EQ(other_window->error, "The assistant is busy. Finish or cancel the current request.");
    auto again = claim("main", "request-1", false);
    EXPECT_EQ(again->error, "This assistant request is already running.");
    // Destroying the guard is what frees the slot; there is no separate release call.
    first->guard.reset();
    EXPECT_FALSE(snapshot().running);
    EXPECT_TRUE(claim("project-1", "request-2", false)->guard);
}

// Inline requests are claimed with `preemptible` true. They decline at once if an explicit request
// or another window's inline holds the slot.
TEST_F(SlotTest, InlineGivesWayToExplicitRequestsAndToOtherWindows) {
    auto generation = claim("main", "generate-1", false);
    ASSERT_TRUE(generation->guard);
    EXPECT_TRUE(claim("main", "inline-01", true)->declined);
    generation->guard.reset();

    auto inline_request = claim("main", "inline-02", true);
    ASSERT_TRUE(inline_request->guard);
    EXPECT_TRUE(claim("project-1", "inline-03", true)->declined);

    // A newer inline of the same window cancels the older and waits for it.
    auto newer = claim("main", "inline-04", true);
    // Cancelling the older request does not free the slot. The newer one stays queued until the
    // older guard is destroyed.
    EXPECT_FALSE(newer->done);
    EXPECT_TRUE(inline_request->guard->cancel()->raised());

    // An explicit request takes over from the waiting inline.
    auto chat = claim("project-1", "chat-0001", false);
    EXPECT_TRUE(newer->done && newer->declined);
    // The chat request waits instead of being refused as busy because the running request is
    // preemptible, though it cannot start while that guard is still held.
    EXPECT_FALSE(chat->done);
    inline_request->guard.reset();
    // Dropping the guard only makes the waiter ready; its coroutine resumes when the io_context is
    // polled.
    settle();
    ASSERT_TRUE(chat->done);
    ASSERT_TRUE(chat->guard);
    EXPECT_EQ(snapshot().running->request_id, "chat-0001");
    EXPECT_TRUE(snapshot().waiting.empty());
}

TEST_F(SlotTest, ANewerInlineOfTheSameWindowTakesTheSlotWhenTheOlderEnds) {
    auto older = claim("main", "inline-01", true);
    auto newer = claim("main", "inline-02", true);
    EXPECT_FALSE(newer->done);
    older->guard.reset();
    settle();
    ASSERT_TRUE(newer->guard);
    // The new holder has a signal of its own, so the cancellation aimed at the older request must
    // not reach it.
    EXPECT_FALSE(newer->guard->cancel()->raised());
}

// The cancellation is stored for `main` only, so the same id from `project-1` gets the slot. That
// claim is a temporary, so its guard is released at the end of the statement and the slot is free
// for the next one. The cancelled claim then uses up the stored pair.
TEST_F(SlotTest, ACancelBeforeTheStartIsRememberedPerWindowAndConsumed) {
    assistant::cancel_request(assistant, "main", "request-1");
    EXPECT_TRUE(claim("project-1", "request-1", false)->guard);
    auto cancelled = claim("main", "request-1", false);
    EXPECT_EQ(cancelled->error, "Operation canceled.");
    EXPECT_TRUE(snapshot().pre_cancelled.empty());
}

TEST_F(SlotTest, AWaitingRequestEndsOnCancelOnExitOrWhenDropped) {
    auto running = claim("main", "inline-01", true);
    auto waiting = claim("main", "inline-02", true);
    assistant::cancel_request(assistant, "main", "inline-02");
    settle();
    EXPECT_EQ(waiting->error, "Operation canceled.");
    EXPECT_TRUE(snapshot().waiting.empty());

    // `running` still holds its guard although it has been told to cancel, so this request has to
    // queue as well.
    auto exit_waiter = claim("main", "inline-03", true);
    assistant::stop_for_exit(assistant);
    settle();
    EXPECT_TRUE(exit_waiter->declined);
    EXPECT_TRUE(running->guard->cancel()->raised());

    // A caller that gives up waiting leaves no entry behind.
    bool gave_up = false;
    // Races a claim against a 20 ms timer. `running` still holds the slot, so the timer wins.
    auto impatient = [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(io, std::chrono::milliseconds(20));
        auto claim = assistant::begin_assistant_request(assistant, "project-1", "chat-0002", false);
        // The `||` operator cancels the side that loses, which ends the queued claim from outside.
        // Index 1 means the timer finished first.
        auto outcome = co_await (std::move(claim) || timer.async_wait(asio::use_awaitable));
        gave_up = outcome.index() == 1;
    };
    asio::co_spawn(io, impatient(), asio::detached);
    settle();
    // The poll in settle() does not wait for the timer, so the claim is seen while it is still
    // queued.
    EXPECT_EQ(snapshot().waiting.size(), 1u);
    io.restart();
    // Five seconds is only an upper bound: run_for returns as soon as no work is left.
    io.run_for(std::chrono::seconds(5));
    EXPECT_TRUE(gave_up);
    EXPECT_TRUE(snapshot().waiting.empty());
}

TEST_F(SlotTest, AClosedWindowDeclinesItsWaiterAndCancelsItsRunningRequest) {
    auto running = claim("project-2", "inline-01", true);
    auto waiting = claim("project-2", "inline-02", true);
    assistant::release_window(assistant, "project-2");
    settle();
    EXPECT_TRUE(waiting->declined);
    EXPECT_TRUE(running->guard->cancel()->raised());
    EXPECT_TRUE(snapshot().running);  // held until the guard goes
    running->guard.reset();
    EXPECT_FALSE(snapshot().running);
}

}  // namespace
}  // namespace sorvel
