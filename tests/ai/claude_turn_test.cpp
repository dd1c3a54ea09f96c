#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/installed/assistant_process.hpp"
#include "ai/installed/claude/claude_turn.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ai {
namespace {

using testing::read_file;
using testing::run_task;
using testing::TempDir;

class ClaudeTurnTest : public ::testing::Test {
protected:
    // A stand-in for the tool: records its arguments and input, then prints `output`.
    std::filesystem::path fake(const std::string& output, const std::string& after = "") {
        const auto path = dir / "claude";
        std::ofstream(path) << "#!/bin/sh\n"
                            << "for a in \"$@\"; do printf '%s\\n' \"[$a]\"; done > " << (dir / "args").string() << "\n"
                            << "cat > " << (dir / "input").string() << "\n"
                            << "env > " << (dir / "env").string() << "\n"
                            << "cat <<'EOF'\n"
                            << output << "EOF\n"
                            << after;
        ::chmod(path.c_str(), 0755);
        return path;
    }

    InstalledTurn turn(const std::filesystem::path& program, std::string system_prompt = "You write SQL.") {
        InstalledTurn turn{program, workspace.path(), std::move(system_prompt), "count orders", {}};
        turn.target.events = &events;
        turn.target.window_label = "project-1";
        turn.target.request_id = "request-0001";
        turn.target.phase = ChatPhase::generate;
        return turn;
    }

    void SetUp() override {
        events.set_sink([this](const command::EventTarget&, std::string_view, const command::ReplyJson& payload) {
            std::lock_guard lock(mutex);
            deltas.push_back(payload["text"].get<std::string>());
        });
    }

    TempDir dir;
    TempDir workspace;
    command::Events events;
    std::mutex mutex;
    std::vector<std::string> deltas;
};

std::string text_delta(const std::string& text) {
    return R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")" +
           text + "\"}}}\n";
}

TEST_F(ClaudeTurnTest, StreamsPiecesAndSendsTheTextOnlyOnInput) {
    auto program = fake(R"({"type":"system","subtype":"init"})"
                        "\n" +
                        text_delta("SELECT") + text_delta(" 1") +
                        R"({"type":"assistant","message":{"content":[{"type":"text","text":"SELECT 1"}]}})"
                        "\n"
                        R"({"type":"result","is_error":false,"result":"SELECT 1"})"
                        "\n");
    auto answer = run_task(run_claude_turn(turn(program)));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "SELECT 1");
    EXPECT_EQ(deltas, (std::vector<std::string>{"SELECT", "SELECT 1"}));
    EXPECT_EQ(read_file(dir / "args"),
              "[-p]\n[--output-format]\n[stream-json]\n[--verbose]\n[--include-partial-messages]\n"
              "[--no-session-persistence]\n[--tools]\n[]\n[--strict-mcp-config]\n[--disallowedTools]\n[mcp__*]\n"
              "[--disable-slash-commands]\n[--system-prompt]\n[You write SQL.]\n");
    EXPECT_EQ(read_file(dir / "input"), "count orders");
    const auto environment = read_file(dir / "env");
    EXPECT_NE(environment.find("TMPDIR=" + workspace.path().string()), std::string::npos);
    EXPECT_NE(environment.find("PWD=" + workspace.path().string()), std::string::npos);
    EXPECT_EQ(environment.find("SORVEL_"), std::string::npos);

    auto blank_prompt = run_task(run_claude_turn(turn(program, "  ")));
    ASSERT_TRUE(blank_prompt);
    EXPECT_EQ(read_file(dir / "args").find("--system-prompt"), std::string::npos);
}

TEST_F(ClaudeTurnTest, FallsBackToTheMessageTextAndEmitsItOnce) {
    auto program = fake(R"({"type":"assistant","message":{"content":[{"type":"text","text":"SELECT 2"}]}})"
                        "\n"
                        R"({"type":"result","result":""})"
                        "\n");
    auto answer = run_task(run_claude_turn(turn(program)));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "SELECT 2");
    EXPECT_EQ(deltas, std::vector<std::string>{"SELECT 2"});
}

TEST_F(ClaudeTurnTest, EndsWithTheRightSentence) {
    struct Case {
        std::string output;
        std::string after;
        const char* sentence;
    };
    const std::string ok = R"({"type":"result","result":"SELECT 1"})"
                           "\n";
    const Case cases[] = {
        {R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})"
         "\n",
         "sleep 60\n", assistant_requested_tools},
        {R"({"type":"result","is_error":true,"result":"Invalid API key. Please LOGIN again."})"
         "\n",
         "", claude_sign_in},
        {R"({"type":"result","is_error":true,"errors":["rate limited","try later"]})"
         "\n",
         "", claude_failed_check_limits},
        {ok, "exit 1\n", claude_failed_update},
        {ok, "echo 'Error: not logged in' >&2; exit 1\n", claude_sign_in},
        // Sign-in words count anywhere, inside other words too.
        {ok, "echo 'written by the author' >&2; exit 1\n", claude_sign_in},
        {ok, "echo 'disk full' >&2; exit 1\n", claude_failed_update},
        {R"({"type":"result","result":"   "})"
         "\n",
         "", claude_failed_check_limits},
        {"{}\n\n", "", assistant_unexpected},
        {"not json\n", "", assistant_unexpected},
        {"", "", claude_failed_update},
    };
    for (const auto& c : cases) {
        auto answer = run_task(run_claude_turn(turn(fake(c.output, c.after))));
        ASSERT_FALSE(answer) << c.output;
        EXPECT_EQ(answer.error(), c.sentence) << c.output << c.after;
    }
}

std::string padded_line(std::size_t total) {
    const std::string head = R"({"type":"ping","pad":")";
    const std::string tail = "\"}\n";
    return head + std::string(total - head.size() - tail.size(), 'p') + tail;
}

TEST_F(ClaudeTurnTest, HoldsTheLineLimits) {
    const std::string ok = R"({"type":"result","result":"SELECT 1"})"
                           "\n";
    auto exact = run_task(run_claude_turn(turn(fake(padded_line(max_assistant_line_bytes) + ok))));
    EXPECT_TRUE(exact) << exact.error();
    auto over = run_task(run_claude_turn(turn(fake(padded_line(max_assistant_line_bytes + 1) + ok))));
    EXPECT_EQ(over.error(), assistant_too_large);

    std::string many;
    while (many.size() <= max_assistant_output_bytes) many += padded_line(1000);
    EXPECT_EQ(run_task(run_claude_turn(turn(fake(many + ok)))).error(), assistant_too_large);
}

TEST(SignInWords, MatchAnywhereInTheText) {
    struct Case {
        const char* text;
        bool sign_in;
    };
    const Case cases[] = {
        {"Error: Not Logged In", true},        {"HTTP 401 from server", true},   {"please log in", true},
        {"OAuth token: Unauthorized", true},   {"login required", true},         {"auth failed", true},
        {"the author wrote this", true},       {"Authorization header", true},   {"network timeout", false},
        {"error: login_required", true},       {"", false},                      {"Authentication failed", true},
        {"HTTP 4010", true},                   {"connection refused", false},    {"rate limited, retry", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_sign_in_error(c.text), c.sign_in) << c.text;
}

}  // namespace
}  // namespace sorvel::ai
