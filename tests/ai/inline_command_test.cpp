// Inline completion against a real console of the test cluster, with a
// scripted model turn: what is refused, what is skipped, and what reaches
// the editor.
#include <gtest/gtest.h>

#include <mutex>

#include "ai/inline/inline_command.hpp"
#include "assistant/requests.hpp"
#include "assistant/slot.hpp"
#include "ai/console_fixture.hpp"
#include "support/run_task.hpp"

namespace sorvel::ai {
namespace {

using testing::run_on;

// GoogleTest builds a new fixture object for each test, so `turns` starts empty every time, while
// the scratch database is opened once for the suite. `turns` is the evidence the tests rely on: it
// shows what reached the model, or that nothing did.
class InlineCommandTest : public testing::AiConsoleTest {
protected:
    static void SetUpTestSuite() { open_scratch("sorvel_ai_inline", "", false); }

    // The model answers `answer`; `during` runs while it does.
    TurnRunner model(std::string answer, std::function<void(const ProviderTurn&)> during = {}) {
        // A coroutine lambda reaches its captures through the closure, so the runner has to
        // outlive the awaitable it returns. The turn is a by-value parameter and lives in the
        // coroutine itself.
        return [this, answer, during](ProviderTurn turn) -> asio::awaitable<TurnAnswer> {
            {
                // The lock covers only the recording and is released before `during` runs, so a
                // callback that cancels or closes the session does not hold it.
                std::lock_guard lock(mutex);
                turns.push_back(turn);
            }
            if (during) during(turn);
            co_return answer;
        };
    }

    // The default connection is the one the fixture's console answers to; "source-2" below is
    // refused as changed.
    static InlineRequest request(std::string prefix, std::string suffix = "", std::optional<std::string> connection = "source-1") {
        InlineRequest request;
        request.prefix = std::move(prefix);
        request.suffix = std::move(suffix);
        request.connection_id = std::move(connection);
        return request;
    }

    std::expected<InlineResponse, std::string> complete(TurnRunner runner, InlineRequest request,
                                                        Provider provider = CloudProvider{},
                                                        std::string request_id = "inline-0001") {
        // The parts are built anew for each call but refer to the fixture's assistant state, which
        // is how a slot held by a test, or a cancel sent from `during`, affects this run.
        InlineParts parts{events, windows, assistant, std::move(runner)};
        return run_on(*runtime, run_ai_inline(std::move(parts), "main", std::move(request_id), std::move(provider), std::move(request)));
    }

    std::mutex mutex;
    std::vector<ProviderTurn> turns;
};

TEST_F(InlineCommandTest, RefusesBeforeAskingAnyModel) {
    // The limits are 12000 bytes of prefix and 6000 of suffix. The first row breaks two rules at
    // once, and its message shows that the provider is checked before the sizes. The NUL row gives
    // its length explicitly, as a plain literal would end at the NUL.
    const struct {
        const char* name;
        Provider provider;
        InlineRequest request;
        std::string error;
    } cases[] = {
        {"installed, even over the limits", InstalledChoice{InstalledProvider::codex, 1}, request(std::string(12001, 'x')),
         "Installed assistants are available for explicit chat requests only."},
        {"prefix one byte over", CloudProvider{}, request(std::string(12001, 'x')), inline_context_invalid},
        {"blank prefix", CloudProvider{}, request(" \n\t "), inline_context_invalid},
        {"suffix one byte over", CloudProvider{}, request("SELECT ", std::string(6001, 'x')), inline_context_invalid},
        {"NUL in the suffix", CloudProvider{}, request("SELECT ", std::string("a\0b", 3)), inline_context_invalid},
        {"unknown data source", CloudProvider{}, request("SELECT ", "", "source-2"),
         "The database connection changed. Reopen the query assistant."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = complete(model("id"), c.request, c.provider);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_TRUE(turns.empty());
}

TEST_F(InlineCommandTest, SendsOneBoundedTurnAndKeepsOnlyDescribedValues) {
    const std::string prefix = "-- customers with at least ten orders\nSELECT c FROM t WHERE n ";
    auto kept = complete(model(">= 10"), request(prefix));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->text, ">= 10");
    EXPECT_FALSE(kept->skipped);
    // The comment asks for at least ten, so > 10 changes the meaning. That is a successful
    // response marked as skipped with empty text, not an error.
    auto dropped = complete(model("> 10"), request(prefix), CloudProvider{}, "inline-0002");
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_TRUE(dropped->skipped);
    EXPECT_EQ(dropped->text, "");

    ASSERT_EQ(turns.size(), 2U);
    // This reference is valid only until turns.clear() below.
    const auto& turn = turns[0];
    EXPECT_EQ(turn.system_prompt, inline_system_prompt);
    // Pins the prompt's exact length, so any edit to its wording has to be made here as well.
    EXPECT_EQ(std::string(inline_system_prompt).size(), 952U);
    EXPECT_EQ(turn.max_tokens, 96U);
    EXPECT_TRUE(turn.inline_completion);
    EXPECT_TRUE(turn.conversation.empty());
    EXPECT_FALSE(turn.cloud_snapshot);
    EXPECT_FALSE(turn.target.phase);
    EXPECT_TRUE(turn.prompt.starts_with("PostgreSQL schema (JSON data):\n{"));
    EXPECT_NE(turn.prompt.find("<sql-prefix>\n" + prefix + "\n</sql-prefix>"), std::string::npos);
    // The two endings differ only in the case of the first letter, depending on whether the
    // sentence stands alone or follows other words.
    EXPECT_TRUE(turn.prompt.ends_with("preserve the query's described intent and exact values.") ||
                turn.prompt.ends_with("Preserve the query's described intent and exact values."));

    // The cursor hints.
    turns.clear();
    // After ON with nothing but spaces the prompt asks for a whole join condition; after "b." it
    // asks only for a column. The replies themselves do not matter here.
    ASSERT_TRUE(complete(model("x"), request("SELECT * FROM a JOIN b ON  ")));
    ASSERT_TRUE(complete(model("x"), request("SELECT * FROM a JOIN b ON b.")));
    ASSERT_EQ(turns.size(), 2U);
    EXPECT_TRUE(turns[0].prompt.ends_with("including the equality operator."));
    EXPECT_TRUE(turns[1].prompt.ends_with("when choosing its column."));
}

TEST_F(InlineCommandTest, GivesWayToOtherRequestsAndCancels) {
    // A chat holds the slot: the suggestion is skipped without a turn.
    {
        // The slot stays taken while `held` is alive, so the inner block has to end before the
        // next request can run.
        auto held = run_on(*runtime, assistant::begin_assistant_request(assistant, "main", "chat-request-1", false));
        ASSERT_TRUE(held && *held);
        auto skipped = complete(model("id"), request("SELECT "));
        ASSERT_TRUE(skipped) << skipped.error();
        EXPECT_TRUE(skipped->skipped);
        EXPECT_TRUE(turns.empty());
    }
    // Cancelled while the model answers: skipped, not an error.
    auto cancelled = complete(model("id", [this](const ProviderTurn&) { assistant::cancel_request(assistant, "main", "inline-0003"); }),
                              request("SELECT "), CloudProvider{}, "inline-0003");
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled->skipped);
    // The session closed while the model answered.
    auto closed = complete(model("id", [this](const ProviderTurn&) {
                               (**database::lock_console_session(console)).database_session.reset();
                           }),
                           request("SELECT "), CloudProvider{}, "inline-0004");
    // Unlike a cancel, a lost session is reported as an error, although the model had already
    // answered.
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "Connect to a PostgreSQL database first.");
}

}  // namespace
}  // namespace sorvel::ai
