// The chat pipeline end to end against a real console of the test cluster,
// with a scripted provider in place of the models: its phases and events,
// the read-only check and the repair, cancellation and the time limit.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <deque>
#include <functional>
#include <mutex>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ai/chat/chat_command.hpp"
#include "ai/cloud/cloud_settings.hpp"
#include "ai/grants/grants.hpp"
#include "assistant/requests.hpp"
#include "ai/console_fixture.hpp"

namespace sorvel::ai {
namespace {

using testing::run_on;
using namespace std::chrono_literals;

// Runs whole chats through run_ai_chat against a scratch database, with prepared answers standing
// in for the models. A test queues answers in the Script and calls chat(); scripted_turn then
// records each turn, takes the next answer and sends it out as a delta, which the fixture's sink
// collects as phase and text. Afterwards the test compares the response, the phases and the
// prompts the script saw. The script has to be filled before chat() is called, since its mutex is
// taken in scripted_turn and not by the tests. A chat with a connection id works against the
// catalog, and tests that should leave the database alone reset that id.
constexpr const char* identifier = "local.sorvel.chat-pipeline-test";

// The models' side of a chat: answers in order, each seeing the turn it answers.
struct Script {
    using Answer = std::function<TurnAnswer(const ProviderTurn&)>;
    std::mutex mutex;
    std::deque<Answer> answers;
    std::vector<ProviderTurn> turns;
    bool hang = false;  // answer nothing until the request is cancelled

    // The text is captured by value, because the answer is called later, from inside the chat.
    // Tests that must act in the middle of a turn push their own function instead.
    void say(std::string text) {
        answers.push_back([text](const ProviderTurn&) { return TurnAnswer(text); });
    }
};

// Both parameters are taken by value so that they live in the coroutine's frame across its
// suspensions; references could dangle once the caller has gone on.
asio::awaitable<TurnAnswer> scripted_turn(std::shared_ptr<Script> script, ProviderTurn turn) {
    Script::Answer answer;
    bool hang = false;
    {
        // The lock covers just the exchange with the script and is released before the co_await
        // and before the answer runs. A std::mutex must be unlocked by the thread that locked it,
        // and a coroutine may resume on another.
        std::lock_guard lock(script->mutex);
        // The turn is recorded before an answer is looked for, so turns also counts those that
        // hang or find the script empty.
        script->turns.push_back(turn);
        hang = script->hang;
        if (!hang && !script->answers.empty()) {
            answer = std::move(script->answers.front());
            script->answers.pop_front();
        }
    }
    if (hang) {
        asio::steady_timer tick(co_await asio::this_coro::executor);
        // Polls the cancel flag every 10 ms and gives the thread back in between, so whatever
        // raises the flag can run even on the same executor. Without a cancel this loop has no
        // end.
        while (!turn.target.cancel->raised()) {
            tick.expires_after(10ms);
            co_await tick.async_wait(asio::use_awaitable);
        }
        co_return TurnAnswer(std::unexpected(std::string("Operation canceled.")));
    }
    // An empty function here means the queue had run out. Calling it would throw, so an unexpected
    // extra turn is reported as a provider error that a test can print.
    if (!answer) co_return TurnAnswer(std::unexpected(std::string("The script has no more answers.")));
    auto text = answer(turn);
    // This comes after the answer has run, so an answer that cancels the request also tests that
    // its own delta is held back.
    if (text) emit_phase_delta(turn.target, *text);  // streamed whole, as a provider's last delta
    co_return text;
}

class ChatPipelineTest : public testing::AiConsoleTest {
protected:
    // GoogleTest calls this once for the whole suite, unlike SetUp, so the scratch database
    // carries over from one test to the next.
    static void SetUpTestSuite() { open_scratch("sorvel_ai_pipeline", testing::shop_schema, true); }

    void SetUp() override {
        AiConsoleTest::SetUp();
        // Collects what the window would receive and checks that every event carries the window,
        // name and request id that chat() uses. The lock is needed because events may arrive on a
        // runtime thread while the test thread reads the same lists.
        events.set_sink([this](const command::EventTarget& target, std::string_view name, const command::ReplyJson& payload) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(target.window_label, "main");
            EXPECT_EQ(name, "assistant-chat-delta");
            EXPECT_EQ(payload["requestId"], "request-0001");
            phases.push_back(payload["phase"].get<std::string>());
            texts.push_back(payload["text"].get<std::string>());
            // The test raises the flag under the same mutex, so any event that gets in after it is
            // counted.
            if (cancelled_at_event) ++events_after_cancel;
        });
        // The settings must be complete and approved for the cloud tests to get as far as a turn.
        // The answers themselves come from the script, which chat() hands over as the provider.
        CloudConfig config;
        config.enabled = true;
        config.approved_for_sql_schema = true;
        config.base_url = "https://127.0.0.1:9/v1";
        config.model = "chat-model";
        config.inline_model = "inline-model";
        auto path = cloud_config_path(identifier);
        ASSERT_TRUE(path);
        // The directory is created before the save, which is handed the full path of the file.
        std::filesystem::create_directories(path->parent_path());
        // The save is given the revision just read from the state. A fatal failure here keeps the
        // test body from running, so a broken setup is not mistaken for a chat error.
        ASSERT_TRUE(save_cloud_config(cloud, *path, config, std::string("key"), cloud.revision->current()));
    }

    // Runs the pipeline to its end and returns its result, so a test can read the script's turns
    // without a lock afterwards. The default budget of three minutes is far beyond what scripted
    // answers need; the time-limit test passes its own.
    std::expected<ChatResponse, AppError> chat(Provider provider, ChatRequest request,
                                                         std::chrono::steady_clock::duration budget = std::chrono::seconds(180)) {
        ChatParts parts{*runtime, events, windows, assistant, cloud, grants, identifier,
                        [s = script](ProviderTurn turn) { return scripted_turn(s, std::move(turn)); }};
        parts.budget = budget;
        return run_on(*runtime, run_ai_chat(std::move(parts), "main", "request-0001", std::move(provider), std::move(request)));
    }

    static ChatRequest question(std::string text) {
        ChatRequest request;
        request.messages.push_back({ChatRole::user, std::move(text)});
        request.connection_id = "source-1";
        return request;
    }

    // Folds neighbouring repeats, since one phase may send several events: generate, generate,
    // validate, repair, validate becomes generate, validate, repair, validate. A phase that comes
    // back later is kept, which is how a second check stays visible.
    std::vector<std::string> phase_list() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& phase : phases) {
            if (out.empty() || out.back() != phase) out.push_back(phase);
        }
        return out;
    }

    CloudState cloud;
    Grants grants;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Guards the event records below; the script has a mutex of its own.
    std::mutex mutex;
    std::vector<std::string> phases;
    std::vector<std::string> texts;
    bool cancelled_at_event = false;
    int events_after_cancel = 0;
};

TEST_F(ChatPipelineTest, ExternalRoadChecksRepairsOnceAndKeepsTheSqlstate) {
    // Both answers name a column that does not exist, so the first check leads to a repair and the
    // second check fails too. Different names make it possible to tell which answer each part of
    // the response came from.
    script->say("Totals per order:\n```sql\nSELECT nope FROM shop.orders\n```");
    script->say("Fixed:\n```sql\nSELECT missing FROM shop.orders\n```");
    auto response = chat(CloudProvider{}, question("show order totals"));
    // SQL that fails its check twice is still a successful response: the text and query are
    // returned with validated false and the database's message.
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(phase_list(), (std::vector<std::string>{"schema", "generate", "validate", "repair", "validate"}));
    EXPECT_EQ(response->sql, "SELECT missing FROM shop.orders");
    EXPECT_FALSE(response->validated);
    // The message belongs to the repaired query, not to the first one, and ends with the SQLSTATE
    // in brackets.
    EXPECT_EQ(response->validation_error, "column \"missing\" does not exist (42703)");
    EXPECT_TRUE(response->schema_inspected);
    EXPECT_EQ(response->catalog_table_count, 2u);
    EXPECT_EQ(response->context_tables.size(), 2u);
    EXPECT_EQ(response->text, "Fixed:\n```sql\nSELECT missing FROM shop.orders\n```");

    // Two turns and no third: after a failed repair the pipeline does not ask again.
    ASSERT_EQ(script->turns.size(), 2u);
    const auto& generate = script->turns[0];
    EXPECT_EQ(generate.max_tokens, 1536u);
    EXPECT_NE(generate.prompt.find("CREATE TABLE \"shop\".\"orders\""), std::string::npos);
    EXPECT_NE(generate.prompt.find("All catalog relations are included."), std::string::npos);
    const auto& repair = script->turns[1];
    EXPECT_EQ(repair.target.phase, ChatPhase::repair);
    EXPECT_NE(repair.prompt.find("<rejected-sql>\nSELECT nope FROM shop.orders\n</rejected-sql>"), std::string::npos);
    EXPECT_NE(repair.prompt.find("SQLSTATE: 42703"), std::string::npos);
    // The repair goes without the chat history; the rejected SQL and its diagnostic are in the
    // prompt itself.
    EXPECT_TRUE(repair.conversation.empty());
}

TEST_F(ChatPipelineTest, ARepairThatPassesIsValidated) {
    // The same first error as above, but now the repair is sound. The earlier failure must leave
    // no trace in validation_error.
    script->say("```sql\nSELECT nope FROM shop.orders\n```");
    script->say("```sql\nSELECT total FROM shop.orders\n```");
    auto response = chat(CloudProvider{}, question("totals"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_TRUE(response->validated);
    EXPECT_FALSE(response->validation_error);
}

TEST_F(ChatPipelineTest, ACancelEndsTheRunWithNoLaterEvent) {
    script->answers.push_back([this](const ProviderTurn&) {
        {
            std::lock_guard lock(mutex);
            // Raised before the cancel, so an event sent at any moment after it is counted. The
            // lock ends before cancel_request, because the sink takes the same mutex and an event
            // sent from within that call would otherwise deadlock.
            cancelled_at_event = true;
        }
        assistant::cancel_request(assistant, "main", "request-0001");
        // The provider still returns a usable query, as if the cancel had come just too late. The
        // run must end with the cancel all the same, and neither this delta nor a validate phase
        // may reach the sink.
        return TurnAnswer("```sql\nSELECT 1\n```");
    });
    auto response = chat(CloudProvider{}, question("totals"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "Operation canceled.");
    std::lock_guard lock(mutex);
    EXPECT_EQ(events_after_cancel, 0);
}

TEST_F(ChatPipelineTest, PastTheBudgetTheTurnStopsWithTheTimeLimit) {
    script->hang = true;
    auto response = chat(CloudProvider{}, question("totals"), 1s);
    ASSERT_FALSE(response);
    // The hanging script itself answers "Operation canceled.", so this message shows that the
    // pipeline tells its own time limit apart from a cancel by the user.
    EXPECT_EQ(response.error().message, "The AI chat time limit was reached. Narrow the request and try again.");
}

TEST_F(ChatPipelineTest, LimitsOf24TablesAnd400ColumnsPass) {
    auto request = question("totals");
    for (int t = 0; t < 24; ++t) {
        model::TableInfo table;
        table.schema = "shop";
        table.name = "t" + std::to_string(t);
        // 16 × 17 + 8 × 16 = 400 columns over 24 tables, both limits met exactly.
        for (int c = 0; c < (t < 16 ? 17 : 16); ++c) {
            model::ColumnInfo column;
            column.name = "c" + std::to_string(c);
            column.data_type = "int";
            table.columns.push_back(column);
        }
        request.tables.push_back(table);
    }
    script->say("No SQL needed.");
    auto response = chat(CloudProvider{}, request);
    ASSERT_TRUE(response) << response.error().message;
    // An answer without a SQL block is a normal response with no query, and needs no check or
    // repair.
    EXPECT_FALSE(response->sql);
    // chat() received a copy, so the same request can be extended: now 25 tables and 417 columns.
    // The script is empty by this point, so a request that got through to the provider would fail
    // with a different message.
    request.tables.push_back(request.tables.front());
    auto refused = chat(CloudProvider{}, request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Reduce AI context to at most 24 tables and 400 columns.");
}

TEST_F(ChatPipelineTest, WithoutADataSourceNothingTouchesTheDatabase) {
    script->say("A join combines rows.");
    auto request = question("what is a join?");
    request.connection_id.reset();
    auto response = chat(LocalProvider{"model"}, request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_FALSE(response->schema_inspected);
    EXPECT_FALSE(response->catalog_table_count);
    // Neither schema nor validate appears: without a connection there is no catalog to read and
    // nothing to check against, and the local road skips its inspection as well.
    EXPECT_EQ(phase_list(), (std::vector<std::string>{"generate"}));
    EXPECT_NE(script->turns[0].prompt.find("No database catalog was inspected."), std::string::npos);
}

TEST_F(ChatPipelineTest, LocalRoadInspectsGeneratesReviewsAndChecks) {
    // The local road takes five answers in a fixed order: three inspection actions (search,
    // describe, ready), then the query, then its review. The third is fenced to show that an
    // action may come inside a json block.
    script->say(R"({"action":"search","terms":["orders"]})");
    script->say(R"({"action":"describe","ids":[1,0]})");
    script->say(R"(```json
{"action":"ready","intent":"totals per customer"}
```)");
    script->say("Join them:\n```sql\nSELECT c.name, o.total FROM shop.orders o JOIN shop.customers c ON c.id = o.customer_id\n```");
    // The review has to repeat the query even when it approves it; the prose alone would fail the
    // run, as the next test shows.
    script->say("Correct as written.\n```sql\nSELECT c.name, o.total FROM shop.orders o JOIN shop.customers c ON c.id = o.customer_id\n```");
    auto response = chat(LocalProvider{"model"}, question("totals per customer"));
    ASSERT_TRUE(response) << response.error().message;
    // The three inspection turns fold into one "inspect", and the final check uses no turn, so
    // five phases here and five turns below do not match one to one.
    EXPECT_EQ(phase_list(), (std::vector<std::string>{"schema", "inspect", "generate", "review", "validate"}));
    EXPECT_TRUE(response->validated);
    EXPECT_EQ(response->context_tables.size(), 2u);
    ASSERT_EQ(script->turns.size(), 5u);
    EXPECT_NE(script->turns[0].prompt.find("Inspection actions remaining: 5."), std::string::npos);
    EXPECT_NE(script->turns[1].prompt.find("\"searchTerms\":[\"orders\"]"), std::string::npos);
    EXPECT_NE(script->turns[2].prompt.find("\"describedIds\":[1,0]"), std::string::npos);
    // Five actions at the start, less the search and the describe, leave three. The described ids
    // keep the order the model gave them.
    EXPECT_NE(script->turns[2].prompt.find("Inspection actions remaining: 3."), std::string::npos);
    EXPECT_EQ(script->turns[3].target.phase, ChatPhase::generate);
    EXPECT_TRUE(script->turns[3].conversation.empty());  // after an inspection the answer goes without history
    EXPECT_NE(script->turns[4].prompt.find("<candidate-sql>\nSELECT c.name"), std::string::npos);
}

TEST_F(ChatPipelineTest, AReviewThatOnlyApprovesInProseFailsTheRun) {
    // The model may declare itself ready at once, without a search or a describe, so the turns
    // here are inspection, query and review.
    script->say(R"({"action":"ready","intent":"totals"})");
    script->say("```sql\nSELECT total FROM shop.orders\n```");
    script->say("Looks good.");
    auto response = chat(LocalProvider{"model"}, question("totals"));
    ASSERT_FALSE(response);
    // The candidate is not returned unreviewed: when the review holds no SQL, the whole run fails
    // instead of falling back on the query before it.
    EXPECT_EQ(response.error().message,
              "AI review returned incomplete or conflicting SQL. Try again or narrow the request; no reviewed query is available.");
}

TEST_F(ChatPipelineTest, AnApprovalChangeOfTheChosenAssistantEndsItsChat) {
    auto path = grants_path(identifier);
    ASSERT_TRUE(path);
    auto approved = configure_grant(grants, *path, InstalledProvider::claude, true, load_grants(grants, *path)->revision);
    ASSERT_TRUE(approved) << approved.error();
    // The chat carries the revision of this one assistant, not that of the whole grants file,
    // which is why a change to another assistant can leave it valid.
    const auto claude_revision = approved->revision_of(InstalledProvider::claude);

    // Another assistant's change leaves the chat alone.
    script->answers.push_back([&](const ProviderTurn&) {
        auto current = load_grants(grants, *path);
        EXPECT_TRUE(configure_grant(grants, *path, InstalledProvider::codex, true, current->revision));
        return TurnAnswer("No SQL needed.");
    });
    auto request = question("what is stored?");
    request.connection_id.reset();
    auto answered = chat(InstalledChoice{InstalledProvider::claude, claude_revision}, request);
    ASSERT_TRUE(answered) << answered.error().message;

    // Withdrawing Claude while its chat runs ends that chat.
    script->answers.push_back([&](const ProviderTurn&) {
        auto current = load_grants(grants, *path);
        EXPECT_TRUE(configure_grant(grants, *path, InstalledProvider::claude, false, current->revision));
        return TurnAnswer("No SQL needed.");
    });
    auto ended = chat(InstalledChoice{InstalledProvider::claude, claude_revision}, request);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "Installed assistant permissions changed. Review AI settings before sending again.");
    // A new chat with the old revision is refused with another message, one that asks for
    // approval. The script has no answer left, so reaching the provider would show up as a
    // different error.
    EXPECT_EQ(chat(InstalledChoice{InstalledProvider::claude, claude_revision}, request).error().message,
              "Review and approve this installed assistant in AI settings before sending.");
}

}  // namespace
}  // namespace sorvel::ai
