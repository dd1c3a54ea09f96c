/*
 * Runs Codex turns against a shell script that takes the program's place, and checks what a turn
 * sends, streams, returns and refuses. The script reads its answers from files in one folder and
 * writes its arguments, input and environment back there, so a test sets the files, runs the turn,
 * then reads the records. Probes come before the run: the tool's help, feature list and sign-in
 * state decide whether it may start. The last two suites call the startup check and the feature
 * filter directly, without a process.
 */
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/installed/assistant_process.hpp"
#include "ai/installed/codex/codex_turn.hpp"
#include "ai/installed/probes.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::ai {
namespace {

using testing::read_file;
using testing::run_task;
using testing::TempDir;
using testing::write_file;

// Enough for a turn to go ahead. The run also passes --skip-git-repo-check and --color, which this
// text leaves out and the turn does not insist on.
const std::string all_options = "Usage: codex exec [OPTIONS] [PROMPT]\n  --strict-config\n  --ignore-user-config\n"
                                "  --ignore-rules\n  --ephemeral\n  --json\n";

// A stand-in for `codex` answering its probes from files and recording the run.
class CodexTurnTest : public ::testing::Test {
protected:
    // The script tells a probe from a run by its first two arguments. A run begins with `exec
    // --strict-config`, so it matches no case, falls past esac, records itself and prints the
    // events file. Only `exec --help` appends to its record, which makes the probes file a
    // counter; the other records are overwritten and show the latest call.
    void SetUp() override {
        program = dir / "codex";
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(program) << "#!/bin/sh\n"
                               << "D=" << dir.path().string() << "\n"
                               << "case \"$1 $2\" in\n"
                               << "'login status') cat \"$D/login\" >&2; exit 0;;\n"
                               << "'exec --help') echo help >> \"$D/probes\"; cat \"$D/help\"; exit 0;;\n"
                               << "'features list') cat \"$D/features\"; exit 0;;\n"
                               << "'app-server --strict-config') env > \"$D/probe-env\"; exit 0;;\n"
                               << "'app-server --print-startup-config') cat \"$D/startup\"; exit 0;;\n"
                               << "esac\n"
                               << "for a in \"$@\"; do printf '%s\\n' \"[$a]\"; done > \"$D/args\"\n"
                               << "cat > \"$D/input\"\n"
                               << "env > \"$D/env\"\n"
                               << "cat \"$D/events\"\n";
        ::chmod(program.c_str(), 0755);
        // These defaults describe a tool that passes the probes. They live outside the script, so
        // a test can change an answer without changing the executable.
        write_file(dir / "login", "Logged in using ChatGPT\n");
        write_file(dir / "help", all_options);
        write_file(dir / "features", "shell_tool  stable  true\nmemories experimental false\nweb_search stable true\n");
        write_file(dir / "startup", R"({"configRequirements":{"requirements":null}})");
        events.set_sink([this](const command::EventTarget&, std::string_view, const command::ReplyJson& payload) {
            std::lock_guard lock(mutex);
            deltas.push_back(payload["text"].get<std::string>());
        });
    }

    // Builds a fresh turn on each call over the same program and workspace, so a later turn meets
    // whatever an earlier one left there. The target points at the fixture's events, so a turn
    // must not outlive the test.
    InstalledTurn turn() {
        InstalledTurn turn{program, workspace.path(), "You write SQL.", "count orders", {}};
        turn.target.events = &events;
        turn.target.window_label = "project-1";
        turn.target.request_id = "request-0001";
        turn.target.phase = ChatPhase::generate;
        return turn;
    }

    TempDir dir;
    TempDir workspace;
    std::filesystem::path program;
    command::Events events;
    std::mutex mutex;
    std::vector<std::string> deltas;
};

// Splices the text into the JSON as it is, so callers must pass text that needs no escaping: a
// quote or backslash would break the line. The trailing newline ends the event.
std::string agent_message(const char* event, const std::string& text) {
    return std::string(R"({"type":")") + event + R"(","item":{"id":"i","type":"agent_message","text":")" + text +
           "\"}}\n";
}

TEST_F(CodexTurnTest, RunsTextOnlyAndReturnsTheLastCompletedMessage) {
    // Two messages complete, and the later one is the answer. The reasoning item yields no delta,
    // and neither does "SELECT 0"; the last delta equals the returned text.
    write_file(dir / "events", R"({"type":"thread.started","thread_id":"t"})"
                               "\n" R"({"type":"turn.started"})"
                               "\n" R"({"type":"item.started","item":{"type":"reasoning","text":"hm"}})"
                               "\n" +
                                   agent_message("item.updated", "SEL") + agent_message("item.completed", "SELECT 0") +
                                   agent_message("item.completed", "SELECT 1") +
                                   R"({"type":"turn.completed","usage":{}})"
                                   "\n");
    auto answer = run_task(run_codex_turn(turn()));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "SELECT 1");
    EXPECT_EQ(deltas, (std::vector<std::string>{"SEL", "SELECT 1"}));
    EXPECT_EQ(read_file(dir / "input"), "You write SQL.\n\ncount orders");

    // The script prints each argument in brackets on its own line, so an empty argument, or one
    // with spaces, would still show as a single entry, and the comparison covers the order too.
    std::string expected = "[exec]\n[--strict-config]\n[--ignore-user-config]\n[--ignore-rules]\n[--ephemeral]\n"
                           "[--skip-git-repo-check]\n[--json]\n[--color]\n[never]\n";
    for (const auto& argument : codex_overrides()) expected += "[" + argument + "]\n";
    // From the features file, memories is disabled although it is listed as false, while
    // web_search gets no --disable of its own. The final "-" stands where the prompt would go; the
    // text itself arrives on the input.
    expected += "[--disable]\n[shell_tool]\n[--disable]\n[memories]\n[-]\n";
    EXPECT_EQ(read_file(dir / "args"), expected);
    // The expected arguments above are built from codex_overrides() itself and would follow any
    // change to it. The count and these two entries pin the list independently, so adding or
    // reordering an override means updating them.
    EXPECT_EQ(codex_overrides().size(), 36U);
    EXPECT_EQ(codex_overrides()[5], "permissions.sorvel.filesystem={\":root\"=\"deny\"}");
    EXPECT_EQ(codex_overrides()[11], "chatgpt_base_url=\"https://chatgpt.com/backend-api/\"");

    // Only the allow-listed variables reach the run (the shell adds its own few).
    std::set<std::string> names;
    std::istringstream env(read_file(dir / "env"));
    // Keeps the part before the first "=", so TMPDIR=/x gives TMPDIR.
    for (std::string line; std::getline(env, line);) names.insert(line.substr(0, line.find('=')));
    const std::set<std::string> shell_own{"PWD", "SHLVL", "_", "OLDPWD"};
    for (const auto& name : names) {
        if (shell_own.contains(name)) continue;
        EXPECT_TRUE(name == "PATH" || name == "LANG" || name == "TMPDIR" || name == "HOME" || name == "CODEX_HOME")
            << name;
    }
    // The newline closes the match, so a folder below the workspace would not pass for the
    // workspace itself.
    EXPECT_NE(read_file(dir / "env").find("TMPDIR=" + workspace.path().string() + "\n"), std::string::npos);
    // The compatibility probes see only their own empty folder.
    const auto compatibility = (workspace.path() / "compatibility").string();
    EXPECT_NE(read_file(dir / "probe-env").find("HOME=" + compatibility + "\n"), std::string::npos);
    EXPECT_NE(read_file(dir / "probe-env").find("CODEX_HOME=" + compatibility + "\n"), std::string::npos);

    // The same executable is not probed again; a replaced one is.
    std::filesystem::remove_all(workspace.path() / "compatibility");
    ASSERT_TRUE(run_task(run_codex_turn(turn())));
    // Two turns have run, yet the file holds one line, so the second turn used the answers kept
    // from the first.
    EXPECT_EQ(read_file(dir / "probes"), "help\n");
    // Appending a shell comment changes the file but not its behaviour, so the second "help" line
    // can come only from the executable having changed.
    std::ofstream(program, std::ios::app) << "# a newer version\n";
    ASSERT_TRUE(run_task(run_codex_turn(turn())));
    EXPECT_EQ(read_file(dir / "probes"), "help\nhelp\n");
}

// Each case spoils one answer and leaves the others good, so the expected sentence can be traced
// to that answer alone.
TEST_F(CodexTurnTest, RefusesAToolThatCannotBeHeldToText) {
    struct Case {
        std::string help;
        std::string features;
        std::string login;
        const char* sentence;
    };
    const std::string without_ephemeral = "  --strict-config\n  --ignore-user-config\n  --ignore-rules\n  --json\n";
    // The second case lists shell_tool_x but not shell_tool: feature names are matched whole, and
    // a tool that does not list shell_tool is refused, since there would be nothing to disable.
    const Case cases[] = {
        {without_ephemeral, "shell_tool stable true\n", "Logged in using ChatGPT\n", codex_update_needed},
        {all_options, "memories stable true\nshell_tool_x stable\n", "Logged in using ChatGPT\n", codex_update_needed},
        {all_options, "shell_tool stable true\n", "Not logged in\n", codex_sign_in_needed},
    };
    int version = 0;
    for (const auto& c : cases) {
        // A new size each time: no answer of an earlier case is reused.
        std::ofstream(program, std::ios::app) << "# " << ++version << "\n";
        write_file(dir / "help", c.help);
        write_file(dir / "features", c.features);
        write_file(dir / "login", c.login);
        std::filesystem::remove_all(workspace.path() / "compatibility");
        auto answer = run_task(run_codex_turn(turn()));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.sentence) << c.help << c.features;
        // The script writes args only when it gets past its probe cases, and no case deletes the
        // file, so a run in an earlier case would be caught here too.
        EXPECT_FALSE(std::filesystem::exists(dir / "args"));  // the run never started
    }
}

TEST_F(CodexTurnTest, EndsOnEventsOutsideATextAnswer) {
    // Closes a stream normally. A case ending with it shows that a proper end does not rescue a
    // bad event before it.
    const std::string done = R"({"type":"turn.completed"})"
                              "\n";
    struct Case {
        std::string events;
        const char* sentence;
    };
    // An item.started without an item counts as a tool request, so the unknown is refused. A
    // completed message without turn.completed is a failure, as is a blank one. The size case goes
    // one byte over the limit.
    const Case cases[] = {
        {R"({"type":"item.started","item":{"type":"command_execution","command":"ls"}})"
         "\n" + done,
         assistant_requested_tools},
        {R"({"type":"item.started"})"
         "\n",
         assistant_requested_tools},
        {agent_message("item.completed", "SELECT 1"), codex_failed},
        {R"({"type":"turn.failed","error":{}})"
         "\n",
         codex_failed},
        {R"({"type":"item.completed","item":{"type":"agent_message"}})"
         "\n" + done,
         assistant_unexpected},
        {agent_message("item.completed", std::string(max_codex_text_bytes + 1, 'x')) + done, codex_too_large},
        {agent_message("item.completed", "  ") + done, codex_failed},
        {R"(["not an object"])"
         "\n",
         assistant_unexpected},
    };
    for (const auto& c : cases) {
        write_file(dir / "events", c.events);
        std::filesystem::remove_all(workspace.path() / "compatibility");
        auto answer = run_task(run_codex_turn(turn()));
        // Cuts the printed events short, as the oversized case would otherwise flood the log.
        ASSERT_FALSE(answer) << c.events.substr(0, 200);
        EXPECT_EQ(answer.error(), c.sentence) << c.events.substr(0, 200);
    }
}

TEST(CodexStartupRecord, RefusesConflictingRequirements) {
    struct Case {
        const char* record;
        // Empty means the record is accepted; otherwise it holds the exact sentence.
        std::optional<std::string> refusal;
    };
    const std::string failed = codex_failed;
    const std::string conflict = codex_policy_conflict;
    // Accepted records come first, then unreadable ones, then conflicts. Absent or null
    // requirements demand nothing, but a missing configRequirements, a repeated key, trailing text
    // or a wrong type fails. Slashes at the end of a base URL are ignored, so "backend-api///"
    // passes, while "/" alone conflicts. A list of allowed values must include the one the run
    // uses: ["on-request","never"] passes and [] does not.
    const Case cases[] = {
        {R"({"configRequirements":{}})", std::nullopt},
        {R"({"configRequirements":{"requirements":null}})", std::nullopt},
        {R"([{"requirements":null}])", std::nullopt},
        {R"( {"configRequirements":{"requirements":{"featureRequirements":{"memories":false}}},"other":1} )",
         std::nullopt},
        {R"({"configRequirements":{"requirements":{"chatgptBaseUrl":"https://chatgpt.com/backend-api///"}}})",
         std::nullopt},
        {R"({"configRequirements":{"requirements":{"allowedApprovalPolicies":["on-request","never"]}}})", std::nullopt},
        {R"({"configRequirements":{"requirements":{"modelProviders":{"openai":{"base_url":"https://api.openai.com/v1/"}}}}})",
         std::nullopt},
        {R"({"configRequirements":{"requirements":{"allowedPermissionProfiles":{"sorvel":true},"defaultPermissions":"sorvel","modelProvider":"openai","otel":{"log_user_prompt":false}}}})",
         std::nullopt},
        {"", failed},
        {R"({})", failed},
        {R"({"configRequirements":{}} x)", failed},
        {R"({"configRequirements":{},"configRequirements":{}})", failed},
        {R"({"configRequirements":{"requirements":{"modelProvider":5}}})", failed},
        {R"({"configRequirements":{"requirements":{"featureRequirements":{"memories":true}}}})", conflict},
        {R"({"configRequirements":{"requirements":{"modelProvider":"azure"}}})", conflict},
        {R"({"configRequirements":{"requirements":{"chatgptBaseUrl":"/"}}})", conflict},
        {R"({"configRequirements":{"requirements":{"chatgptBaseUrl":"https://proxy.example/backend-api"}}})", conflict},
        {R"({"configRequirements":{"requirements":{"modelProviders":{"openai":{"base_url":"https://proxy.example/v1"}}}}})",
         conflict},
        {R"({"configRequirements":{"requirements":{"defaultPermissions":"workspace"}}})", conflict},
        {R"({"configRequirements":{"requirements":{"allowedPermissionProfiles":{}}}})", conflict},
        {R"({"configRequirements":{"requirements":{"allowedApprovalPolicies":[]}}})", conflict},
        {R"({"configRequirements":{"requirements":{"otel":{"log_agent_responses":true}}}})", conflict},
    };
    for (const auto& c : cases) EXPECT_EQ(check_codex_startup(c.record), c.refusal) << c.record;
}

TEST(CodexFeatures, AreTheListedOnesInTheirFixedOrder) {
    // The input names memories first, yet shell_tool leads the result: the order comes from the
    // function's own list, not from the tool. Names outside that list are dropped.
    EXPECT_EQ(codex_features_to_disable("memories x\nshell_tool y\nunknown z\n"),
              (std::vector<std::string>{"shell_tool", "memories"}));
    EXPECT_TRUE(codex_features_to_disable("").empty());
}

}  // namespace
}  // namespace sorvel::ai
