#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/cloud/cloud_turn.hpp"
#include "ai/cloud/event_stream.hpp"
#include "support/http_fake.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ai {
namespace {

using testing::FakeHttpReply;
using testing::FakeHttpRequest;
using testing::FakeHttpServer;
using testing::run_on;

std::string event(const std::string& text) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

std::string stream_response(const std::string& events) {
    return FakeHttpServer::response(200, "text/event-stream; charset=utf-8", events);
}

class CloudTurnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { runtime = new command::Runtime(); }
    static void TearDownTestSuite() {
        delete runtime;
        runtime = nullptr;
    }

    // Settings saved for the server, so that a later save changes the revision.
    CloudTurnSettings settings_for(const std::string& base_url, std::optional<std::string> key = std::nullopt,
                                   std::optional<model::SecretSource> source = std::nullopt) {
        CloudConfig config;
        config.enabled = true;
        config.approved_for_sql_schema = true;
        config.base_url = base_url;
        config.model = "chat-model";
        config.inline_model = "inline-model";
        config.secret_source = std::move(source);
        auto saved = save_cloud_config(state, dir / "ai-cloud.json", config, key, state.revision->current());
        EXPECT_TRUE(saved) << saved.error();
        return require_cloud_approval(state, dir / "ai-cloud.json").value();
    }

    CloudTurn turn(bool inline_completion = false) {
        CloudTurn turn;
        turn.system_prompt = "You write SQL.";
        turn.conversation = {{ChatRole::user, "first"}, {ChatRole::assistant, "SELECT 1"}};
        turn.prompt = "count orders";
        turn.inline_completion = inline_completion;
        turn.target.events = &events;
        turn.target.window_label = "project-1";
        turn.target.request_id = "request-0001";
        turn.target.phase = ChatPhase::generate;
        return turn;
    }

    std::vector<std::string> deltas() {
        std::lock_guard lock(mutex);
        return delta_texts;
    }

    void SetUp() override {
        events.set_sink([this](const command::EventTarget& target, std::string_view name, const command::ReplyJson& payload) {
            EXPECT_EQ(target.window_label, "project-1");
            EXPECT_EQ(name, "assistant-chat-delta");
            EXPECT_EQ(payload["requestId"], "request-0001");
            EXPECT_EQ(payload["phase"], "generate");
            std::lock_guard lock(mutex);
            delta_texts.push_back(payload["text"].get<std::string>());
        });
    }

    static inline command::Runtime* runtime = nullptr;
    testing::TempDir dir;
    CloudState state;
    command::Events events;
    std::mutex mutex;
    std::vector<std::string> delta_texts;
};

TEST_F(CloudTurnTest, SendsTheExactBodyAndStreamsTheAnswer) {
    FakeHttpServer server([](const FakeHttpRequest&, FakeHttpReply& reply) {
        reply.send(stream_response(event("SELECT")));
        reply.pause(std::chrono::milliseconds(200));
        reply.send(event(" count") + event("(*)"));
        reply.pause(std::chrono::milliseconds(200));
        reply.send("data: [DONE]\n\n");
    });
    auto answer = run_on(*runtime, run_cloud_turn(*runtime, settings_for(server.url("/v1/")), turn()));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "SELECT count(*)");
    // The whole answer each time, once per piece the server sent.
    EXPECT_EQ(deltas(), (std::vector<std::string>{"SELECT", "SELECT count(*)"}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[0].body,
              R"({"max_tokens":4096,"messages":[{"content":"You write SQL.","role":"system"},)"
              R"({"content":"first","role":"user"},{"content":"SELECT 1","role":"assistant"},)"
              R"({"content":"count orders","role":"user"}],"model":"chat-model","stream":true})");
}

TEST_F(CloudTurnTest, InlineTurnsUseTheInlineModelAndAKey) {
    FakeHttpServer server([](const FakeHttpRequest&, FakeHttpReply& reply) {
        reply.send(stream_response(event("10") + "data: [DONE]\n"));
    });
    CloudTurn inline_turn = turn(true);
    inline_turn.conversation.clear();
    inline_turn.target.phase.reset();
    auto answer = run_on(*runtime, run_cloud_turn(*runtime, settings_for(server.url("/v1"), "sk-test"), inline_turn));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(deltas().empty());
    auto request = server.requests().at(0);
    EXPECT_EQ(request.headers["authorization"], "Bearer sk-test");
    EXPECT_EQ(request.body, R"({"max_tokens":96,"messages":[{"content":"You write SQL.","role":"system"},)"
                            R"({"content":"count orders","role":"user"}],"model":"inline-model","stream":true})");
    // Only the default server's host takes the newer member name.
    EXPECT_TRUE(chat_completions_body("https://api.openai.com/v1/chat/completions", "m", inline_turn)
                    .starts_with(R"({"max_completion_tokens":96,)"));
}

TEST_F(CloudTurnTest, ReadsTheKeyFromItsSource) {
    FakeHttpServer server([](const FakeHttpRequest&, FakeHttpReply& reply) {
        reply.send(stream_response(event("ok") + "data: [DONE]\n"));
    });
    ::setenv("SORVEL_TEST_AI_KEY", "from-environment", 1);
    auto answer = run_on(*runtime, run_cloud_turn(*runtime,
                                                  settings_for(server.url("/v1"), std::nullopt,
                                                               model::EnvironmentSource{"SORVEL_TEST_AI_KEY"}),
                                                  turn()));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(server.requests().at(0).headers["authorization"], "Bearer from-environment");

    auto missing = run_on(*runtime, run_cloud_turn(*runtime,
                                                   settings_for(server.url("/v1"), std::nullopt,
                                                                model::EnvironmentSource{"SORVEL_TEST_AI_UNSET"}),
                                                   turn()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), credential_source_failed);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CloudTurnTest, MapsStatusesWithoutFollowingRedirects) {
    struct Case {
        std::string response;
        const char* sentence;
    };
    const Case cases[] = {
        {FakeHttpServer::response(401, "application/json", "{}"), server_rejected_authorization},
        {FakeHttpServer::response(403, "", ""), server_rejected_authorization},
        {FakeHttpServer::response(429, "text/event-stream", ""), server_rate_limited},
        {FakeHttpServer::response(302, "", "", "Location: https://elsewhere.example/v1\r\n"), server_redirected},
        {FakeHttpServer::response(500, "text/event-stream", event("no")), server_rejected_request},
        {FakeHttpServer::response(200, "application/json", R"({"choices":[]})"), not_event_stream},
        {FakeHttpServer::response(200, "", "data: [DONE]\n"), not_event_stream},
        {stream_response(event("partial")), stream_incomplete},
    };
    for (const auto& c : cases) {
        FakeHttpServer server([&](const FakeHttpRequest&, FakeHttpReply& reply) { reply.send(c.response); });
        auto answer = run_on(*runtime, run_cloud_turn(*runtime, settings_for(server.url("/v1")), turn()));
        ASSERT_FALSE(answer) << c.response;
        EXPECT_EQ(answer.error(), c.sentence) << c.response;
        EXPECT_EQ(server.requests().size(), 1u);
    }

    std::uint16_t closed_port = 0;
    {
        FakeHttpServer gone([](const FakeHttpRequest&, FakeHttpReply&) {});
        closed_port = gone.port();
    }
    auto unreachable = run_on(*runtime, run_cloud_turn(*runtime,
                                                       settings_for("http://127.0.0.1:" + std::to_string(closed_port)),
                                                       turn()));
    EXPECT_EQ(unreachable.error(), server_unreachable);
}

TEST_F(CloudTurnTest, ASettingsSaveEndsTheTurnWithNoLaterDelta) {
    FakeHttpServer server([](const FakeHttpRequest&, FakeHttpReply& reply) {
        reply.send(stream_response(event("first")));
        reply.hang();
    });
    auto settings = settings_for(server.url("/v1"));
    std::thread saver([&] {
        while (deltas().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        settings_for(server.url("/v2"));
    });
    auto answer = run_on(*runtime, run_cloud_turn(*runtime, settings, turn()));
    saver.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), provider_settings_changed);
    EXPECT_EQ(deltas(), std::vector<std::string>{"first"});

    // Settings that changed before the turn starts refuse it at once.
    auto stale = run_on(*runtime, run_cloud_turn(*runtime, settings, turn()));
    EXPECT_EQ(stale.error(), provider_settings_changed);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CloudTurnTest, ACancelEndsTheTurnAtOnce) {
    FakeHttpServer server([](const FakeHttpRequest&, FakeHttpReply& reply) {
        reply.send(stream_response(event("first")));
        reply.hang();
    });
    CloudTurn running = turn();
    auto cancel = running.target.cancel;
    std::thread canceller([&] {
        while (deltas().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel->raise();
    });
    auto answer = run_on(*runtime, run_cloud_turn(*runtime, settings_for(server.url("/v1")), std::move(running)));
    canceller.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), generation_canceled);

    CloudTurn cancelled = turn();
    cancelled.target.cancel->raise();
    EXPECT_EQ(run_on(*runtime, run_cloud_turn(*runtime, settings_for(server.url("/v1")), std::move(cancelled))).error(),
              operation_canceled);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CloudTurnTest, SpeaksHttpsToAServerItTrusts) {
    FakeHttpServer server(
        [](const FakeHttpRequest&, FakeHttpReply& reply) { reply.send(stream_response(event("tls") + "data: [DONE]\n")); },
        true);
    auto untrusted = run_on(*runtime, run_cloud_turn(*runtime, settings_for(server.url("/v1")), turn()));
    EXPECT_EQ(untrusted.error(), server_unreachable);

    ::setenv("SSL_CERT_FILE", server.certificate_file().c_str(), 1);
    auto answer = run_on(*runtime, run_cloud_turn(*runtime, settings_for(server.url("/v1")), turn()));
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "tls");
}

}  // namespace
}  // namespace sorvel::ai
