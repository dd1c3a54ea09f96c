/*
 * Runs whole turns of run_antigravity_turn against a small Python program that plays the tool. A
 * test edits the scenario, run() writes it to disk and starts the turn, and the program answers by
 * method name while it logs the requests, its arguments and the names of its environment
 * variables. The tests then compare those logs, the files the turn wrote, the streamed events and
 * the final answer or error sentence. The scenario lines carry fixed ids, so they must agree with
 * the ids the turn gives its requests.
 */
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/installed/gemini/antigravity_turn.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ai {
namespace {

using Json = nlohmann::json;
using testing::read_file;
using testing::run_task;
using testing::TempDir;

// A stand-in for `agy acp`: answers each request with the lines its scenario
// names for the method, and records what it received.
class AntigravityTurnTest : public ::testing::Test {
protected:
    // Also called by hand inside EndsWithTheRightSentence, so it must be able to run again on the
    // same fixture: it overwrites the program, the scenario and the sink.
    void SetUp() override {
        // As in the application: a write to a tool that has gone answers an error, not a signal.
        std::signal(SIGPIPE, SIG_IGN);
        program = dir / "agy";
        // The directory is written as a JSON string, whose quotes and escapes Python reads as a
        // literal too. Each request is flushed to the log before it is answered, so the log holds
        // it even if the process ends right after. The stream is a temporary, so the file is
        // complete and closed before it is made executable and run.
        std::ofstream(program) << "#!/usr/bin/python3\n"
                               << "import json, os, sys\n"
                               << "D = " << Json(dir.path().string()).dump() << "\n"
                               << "scenario = json.load(open(D + '/scenario.json'))\n"
                               << "open(D + '/args', 'w').write('\\n'.join(sys.argv[1:]))\n"
                               << "open(D + '/env', 'w').write('\\n'.join(sorted(os.environ)))\n"
                               << "log = open(D + '/requests', 'w')\n"
                               << "for line in sys.stdin:\n"
                               << "    log.write(line); log.flush()\n"
                               << "    for out in scenario.get(json.loads(line)['method'], []):\n"
                               << "        if out == 'EXIT': sys.exit(0)\n"
                               << "        sys.stdout.write(out + '\\n'); sys.stdout.flush()\n";
        ::chmod(program.c_str(), 0755);
        // Each method maps to the lines printed in answer to it. A notification before the first
        // answer and an unknown notice amid the prompt's updates must both be passed over. The ids
        // belong to the kind of request, not to the sending order: the model change has id 4 and
        // the prompt id 3, though the model change is sent first.
        scenario = {
            {"initialize",
             {R"({"jsonrpc":"2.0","method":"session/update","params":{"anything":1}})",
              R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1,"agentInfo":{"name":"Antigravity ACP Server"}}})"}},
            {"session/new",
             {R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"s1","models":{"currentModelId":"claude-x","availableModels":[{"modelId":"claude-x","name":"Claude"},{"modelId":"g25","name":"Gemini 2.5 Pro"}]}}})"}},
            {"session/set_model", {R"({"jsonrpc":"2.0","id":4,"result":{}})"}},
            {"session/prompt",
             {update(R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hm"}})"),
              update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"SELECT"}})"),
              R"({"jsonrpc":"2.0","method":"other/notice"})",
              update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":" 1"}})"),
              R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn"}})"}},
        };
        events.set_sink([this](const command::EventTarget&, std::string_view, const command::ReplyJson& payload) {
            std::lock_guard lock(mutex);
            deltas.push_back(payload["text"].get<std::string>());
        });
    }

    // Wraps a raw JSON object as one line from the tool. The session id must be the one that
    // session/new answered, "s1"; an update for "s2" ends the turn with an error, as one of the
    // cases below shows.
    static std::string update(const std::string& body) {
        return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)" + body + "}}";
    }

    // The scenario is written only now, so a test may change it up to this call and may call run()
    // again with another one. The turn's private directory is a second temporary one, apart from
    // the program and its logs.
    std::expected<std::string, std::string> run() {
        std::ofstream(dir / "scenario.json") << scenario.dump();
        InstalledTurn turn{program, workspace.path(), "You write SQL.", "count orders", {}};
        // The turn keeps a pointer to the fixture's events, which outlive it because run_task
        // returns only with the finished answer.
        turn.target.events = &events;
        turn.target.window_label = "project-1";
        turn.target.request_id = "request-0001";
        turn.target.phase = ChatPhase::generate;
        return run_task(run_antigravity_turn(std::move(turn)));
    }

    // The program logs one request per line and opens its log anew at each start, so this gives
    // the requests of the last run alone.
    std::vector<Json> requests() {
        std::vector<Json> sent;
        std::istringstream lines(read_file(dir / "requests"));
        for (std::string line; std::getline(lines, line);) sent.push_back(Json::parse(line));
        return sent;
    }

    // Holds the program, its scenario and its logs, while workspace receives what the turn itself
    // writes.
    TempDir dir;
    TempDir workspace;
    std::filesystem::path program;
    Json scenario;
    command::Events events;
    std::mutex mutex;
    // The text of each event in order of arrival; an event carries the whole answer so far, not
    // just the new piece.
    std::vector<std::string> deltas;
};

// The default session has Claude selected and offers Gemini second, so the turn has to change the
// model before it sends the prompt.
TEST_F(AntigravityTurnTest, SelectsGeminiAndStreamsTheAnswerInAPrivateProfile) {
    auto answer = run();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "SELECT 1");
    // Two message chunks give two events, the second repeating the first's text. The thought chunk
    // "hm" gives no event and does not reach the answer.
    EXPECT_EQ(deltas, (std::vector<std::string>{"SELECT", "SELECT 1"}));

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 4U);
    std::vector<int> ids;
    for (const auto& request : sent) ids.push_back(request["id"].get<int>());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 4, 3}));
    // Compared as raw text, which fixes the key order and the compact form of the line as well as
    // its values.
    EXPECT_EQ(read_file(dir / "requests").substr(0, read_file(dir / "requests").find('\n')),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":{"name":"Sorvel","version":"1.0.0"},"protocolVersion":1}})");
    // The tool works in a subdirectory, so the profile and the log file lie beside its project and
    // not inside it.
    const auto project = (workspace.path() / "workspace").string();
    EXPECT_EQ(sent[1]["params"], Json::parse(R"({"cwd":")" + project + R"(","mcpServers":[]})"));
    EXPECT_EQ(sent[2]["method"], "session/set_model");
    EXPECT_EQ(sent[2]["params"], Json::parse(R"({"modelId":"g25","sessionId":"s1"})"));
    EXPECT_EQ(sent[3]["params"]["prompt"][0]["text"], "You write SQL.\n\ncount orders");

    // The program joins its arguments with line breaks and adds none at the end, so the log path
    // closes the text.
    EXPECT_EQ(read_file(dir / "args"), "acp\n--stdio\n--sandbox\n--disable-telemetry\n"
                                       "--include-default-customizations=false\n--agent\nsorvel-chat\n--log-file\n" +
                                           (workspace.path() / "acp.log").string());
    // Python may add LC_CTYPE itself when the locale is missing.
    auto names = read_file(dir / "env");
    // Nine characters are the name and its line break. The names are sorted, so LC_CTYPE comes
    // before PATH and is always followed by a break.
    if (auto at = names.find("LC_CTYPE\n"); at != std::string::npos) names.erase(at, 9);
    // The full list is compared, so a variable passed on from the test's own environment would
    // fail here.
    EXPECT_EQ(names, "HOME\nLANG\nPATH\nTMPDIR\nXDG_CONFIG_HOME");
    EXPECT_EQ(read_file(workspace.path() / "profile/.gemini/antigravity-cli/settings.json"),
              R"x({"agentMode":"","allowNonWorkspaceAccess":false,"enableTerminalSandbox":true,"historySize":0,)x"
              R"x("permissions":{"deny":["command(*)","unsandboxed(*)","read_file(*)","write_file(*)","read_url(*)",)x"
              R"x("execute_url(*)","download_url(*)","mcp(*)"]},"toolPermission":"strict"})x");
    // Only the start and the end of the agent file are fixed; the settings between them may change
    // without breaking this test.
    const auto agent = read_file(workspace.path() / "workspace/.agents/agents/sorvel-chat.md");
    EXPECT_TRUE(agent.starts_with("---\nname: sorvel-chat\n")) << agent;
    EXPECT_TRUE(agent.ends_with("---\nRespond directly to the user using the supplied context.\n")) << agent;
}

// The models come as a configuration option here, with the choices nested in a group. The option
// is known by its category, since its id is just "m", and "mode" before it must be skipped. The
// current value "g" is named gemini-2.5-flash, so no request with id 4 is sent.
TEST_F(AntigravityTurnTest, KeepsASelectedGeminiAndPromptsRightAfterTheSession) {
    scenario["session/new"] = {
        R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"s1","configOptions":[{"id":"mode","category":"mode"},{"id":"m","category":"model","currentValue":"g","options":[{"options":[{"value":"c","name":"Claude"},{"value":"g","name":"gemini-2.5-flash"}]}]}]}})"};
    ASSERT_TRUE(run());
    std::vector<int> ids;
    for (const auto& request : requests()) ids.push_back(request["id"].get<int>());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
}

// Each case replaces the tool's lines for one method and keeps the working defaults for the
// others, so the turn gets as far as that method and must end there with the given sentence.
TEST_F(AntigravityTurnTest, EndsWithTheRightSentence) {
    // This option has no category and is known by its id "model". Claude is current, so the turn
    // has to ask for the change to Gemini.
    const std::string config_session =
        R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"s1","configOptions":[{"id":"model","currentValue":"c","options":[{"value":"c","name":"Claude"},{"value":"g","name":"Gemini 3"}]}]}})";
    struct Case {
        const char* method;
        std::vector<std::string> lines;
        const char* sentence;
    };
    // A message with both an id and a method is a request by the tool and ends the turn, as does a
    // tool_call update. Error -32001 asks for a sign-in, while -32603 is a general failure. An
    // answer of white space alone counts as stopped even with end_turn, and the id "3" as a string
    // does not stand for the number 3.
    const Case cases[] = {
        {"session/prompt",
         {R"({"jsonrpc":"2.0","id":9,"method":"session/request_permission","params":{}})"},
         assistant_requested_tools},
        {"session/prompt", {update(R"({"sessionUpdate":"tool_call","toolCallId":"t"})")}, assistant_requested_tools},
        {"session/prompt", {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32001,"message":"auth"}})"}, antigravity_sign_in},
        {"session/prompt", {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"x"}})"}, antigravity_failed},
        {"session/prompt", {R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"max_tokens"}})"}, antigravity_stopped},
        {"session/prompt",
         {update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":" \n"}})"),
          R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn"}})"},
         antigravity_stopped},
        {"session/prompt", {R"({"jsonrpc":"2.0","method":"session/update"})"}, assistant_unexpected},
        {"session/prompt",
         {R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s2","update":{"sessionUpdate":"plan"}}})"},
         assistant_unexpected},
        {"session/prompt", {R"({"jsonrpc":"2.0","id":"3","result":{"stopReason":"end_turn"}})"}, assistant_unexpected},
        {"session/prompt", {"EXIT"}, assistant_unexpected},
        {"initialize",
         {R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1,"agentInfo":{"name":"Other"}}})"},
         antigravity_outdated},
        {"initialize", {R"({"id":1,"result":{}})"}, assistant_unexpected},
        {"initialize",
         {R"({"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{}})"},
         assistant_requested_tools},
        {"session/new", {R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":""}})"}, assistant_unexpected},
        {"session/new",
         {R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"s1","models":{"availableModels":[{"modelId":"c","name":"Claude"}]}}})"},
         antigravity_no_gemini},
        {"session/new", {config_session}, antigravity_no_gemini},
    };
    for (const auto& c : cases) {
        // Restores the default scenario; otherwise a broken "initialize" from one case would stay
        // and end the later ones too early.
        SetUp();
        scenario[c.method] = c.lines;
        // The configuration answer still shows a model other than Gemini.
        scenario["session/set_config_option"] = {
            R"({"jsonrpc":"2.0","id":4,"result":{"configOptions":[{"id":"model","currentValue":"c","options":[{"value":"g","name":"Gemini 3"}]}]}})"};
        auto answer = run();
        // The method and first line are printed because many cases share a sentence, which alone
        // would not tell which one failed.
        ASSERT_FALSE(answer) << c.method << " " << (c.lines.empty() ? "" : c.lines[0]);
        EXPECT_EQ(answer.error(), c.sentence) << c.method << " " << (c.lines.empty() ? "" : c.lines[0]);
    }
}

// Tests both sides of the limit: four pieces of 65536 bytes make 262144, which must still pass,
// and one more byte must not.
TEST_F(AntigravityTurnTest, HoldsTheAnswerLimit) {
    const std::string piece(65536, 'x');
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
        lines.push_back(update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" + piece +
                               "\"}}"));
    }
    lines.push_back(R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn"}})");
    scenario["session/prompt"] = lines;
    auto exact = run();
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), max_antigravity_text_bytes);

    // The extra byte goes first, so the total of 262145 is passed only while the last large piece
    // is being added.
    lines.insert(lines.begin(), update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"y"}})"));
    scenario["session/prompt"] = lines;
    EXPECT_EQ(run().error(), antigravity_too_large);
}

// The word may stand in any case, but a letter or digit joined to it makes another word. So
// "gemini-2.5-flash" counts and "gemini2" does not.
TEST(GeminiNames, AreWholeWords) {
    struct Case {
        Json name;
        bool gemini;
    };
    // An accented letter joined to the word spoils it just as a plain one does, while one set
    // apart by a space does no harm. Names that are not strings, such as 5 or null, answer false.
    const Case cases[] = {{"Gemini 2.5 Pro", true}, {"gemini-2.5-flash", true}, {"GEMINI", true},
                          {"Geminis", false},       {"NanoGemini", false},      {"gem ini", false},
                          {"gemini2", false},       {"Gemini\u00e9", false},    {"\u00e9 gemini", true},
                          {5, false},               {Json(), false}};
    for (const auto& c : cases) EXPECT_EQ(is_gemini_name(c.name), c.gemini) << c.name.dump();
}

}  // namespace
}  // namespace sorvel::ai
