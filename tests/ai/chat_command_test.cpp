// The chat command against a real console of the test cluster: what is
// refused before any model is asked, and the pipeline's roads with a
// scripted provider.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <mutex>

#include "ai/chat/chat_command.hpp"
#include "ai/cloud/cloud_settings.hpp"
#include "ai/grants/grants.hpp"
#include "assistant/requests.hpp"
#include "assistant/slot.hpp"
#include "ai/console_fixture.hpp"
#include "support/http_fake.hpp"

namespace sorvel::ai {
namespace {

using testing::run_on;

// Used both for the chat's parts and for the path of the cloud settings, so the settings a test
// saves are the ones the command looks up.
constexpr const char* identifier = "local.sorvel.chat-test";

// Runs the chat command on a real console and records each event it emits, so a test can check the
// refusal's text and also that nothing was sent to the window.
class ChatCommandTest : public testing::AiConsoleTest {
protected:
    // Runs once for the suite, so its tests share one scratch database.
    static void SetUpTestSuite() { open_scratch("sorvel_ai_chat", testing::shop_schema, true); }

    void SetUp() override {
        // The base fixture is set up first, since this override replaces its SetUp.
        AiConsoleTest::SetUp();
        events.set_sink([this](const command::EventTarget& target, std::string_view name, const command::ReplyJson& payload) {
            std::lock_guard lock(mutex);
            emitted.push_back({target.window_label, std::string(name), payload});
        });
    }

    ChatParts parts(TurnRunner runner = {}) {
        return ChatParts{*runtime, events, windows, assistant, cloud, grants, identifier, std::move(runner)};
    }

    // "source-1" is accepted as the console's data source; another name, such as "source-2", is
    // refused as a changed connection.
    static ChatRequest question(std::string text, std::optional<std::string> connection = "source-1") {
        ChatRequest request;
        request.messages.push_back({ChatRole::user, std::move(text)});
        request.connection_id = std::move(connection);
        return request;
    }

    // A chat that goes through gives "answered", so a refusal that fails to come shows up as a
    // readable mismatch.
    std::string error_of(Provider provider, ChatRequest request, std::string request_id = "request-0001") {
        auto outcome = run_on(*runtime, run_ai_chat(parts(), "main", request_id, std::move(provider), std::move(request)));
        return outcome ? "answered" : outcome.error().message;
    }

    struct Emitted {
        std::string window;
        std::string name;
        command::ReplyJson payload;
    };

    CloudState cloud;
    Grants grants;
    std::mutex mutex;
    std::vector<Emitted> emitted;
};

TEST_F(ChatCommandTest, RefusalsComeBeforeAnyModelOrEvent) {
    auto twenty_five = question("q");
    model::TableInfo table;
    table.schema = "shop";
    table.name = "t";
    // One table more than the 24 allowed.
    twenty_five.tables.assign(25, table);

    const struct {
        const char* name;
        Provider provider;
        ChatRequest request;
        std::string error;
    } cases[] = {
        {"25th table", LocalProvider{"model"}, twenty_five, "Reduce AI context to at most 24 tables and 400 columns."},
        {"unknown data source", LocalProvider{"model"}, question("q", "source-2"),
         "The database connection changed. Reopen the query assistant."},
        {"installed never approved", InstalledChoice{InstalledProvider::claude, 0}, question("q"),
         "Review and approve this installed assistant in AI settings before sending."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.provider, c.request), c.error);
    }
    // Checked after the loop, so it covers all the cases: a refused chat emits no event.
    EXPECT_TRUE(emitted.empty());
}

TEST_F(ChatCommandTest, CloudWithoutApprovalSendsNothing) {
    // The reply hardly matters, since the server is there to count connections and the count must
    // stay at zero.
    testing::FakeHttpServer server([](const testing::FakeHttpRequest&, testing::FakeHttpReply& reply) {
        reply.send(testing::FakeHttpServer::response(500, "text/plain", "no"));
    });
    CloudConfig config;
    config.enabled = false;  // the settings refuse enabling without the approval
    config.approved_for_sql_schema = false;
    config.base_url = server.url("/v1");
    config.model = "chat-model";
    config.inline_model = "inline-model";
    auto path = cloud_config_path(identifier);
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    // A key is saved too, so the refusal comes from the missing approval and not from a missing
    // key.
    auto saved = save_cloud_config(cloud, *path, config, std::string("key"), cloud.revision->current());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(error_of(CloudProvider{}, question("count orders")),
              "Enable cloud AI and approve sending SQL and schema context in AI settings first.");
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(emitted.empty());
}

TEST_F(ChatCommandTest, ASecondChatIsRefusedWhileTheSlotIsHeld) {
    // Another window's request takes the slot, which shows that the slot is shared between
    // windows.
    auto held = run_on(*runtime, assistant::begin_assistant_request(assistant, "project-9", "other-request", false));
    // The outer value says that the call worked, the inner one that the slot was really taken.
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(error_of(LocalProvider{"model"}, question("q")),
              "The assistant is busy. Finish or cancel the current request.");
    // Cancels a request that has not started yet. The window and the id must match those of the
    // chat below, which then ends as canceled although the slot is free again.
    assistant::cancel_request(assistant, "main", "request-0002");
    (*held)->release();
    EXPECT_EQ(error_of(LocalProvider{"model"}, question("q"), "request-0002"), "Operation canceled.");
}

}  // namespace
}  // namespace sorvel::ai
