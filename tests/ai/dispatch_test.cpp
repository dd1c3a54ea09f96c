/*
 * Sends provider turns through the dispatcher and checks which road each takes, what it streams
 * and what it leaves behind. Installed assistants are shell scripts placed under a temporary HOME,
 * where discovery finds them; local turns use a small model installed under a temporary data
 * folder. Both fixtures change the process environment in SetUp and put it back in TearDown, so
 * these tests must not share a process with others running at the same time. Streamed text
 * collects in deltas under a mutex, because a second thread may read it during a turn.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ai/cloud/cloud_turn.hpp"
#include "ai/dispatch/dispatch.hpp"
#include "ai/dispatch/local_turn.hpp"
#include "ai/provider.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/services.hpp"
#include "support/temp_dir.hpp"
#include "support/test_model.hpp"

namespace sorvel::ai {
namespace {

using testing::read_file;
using testing::run_on;
using testing::TempDir;

// Parses each kind and compares the value, then feeds in forms that must be refused.
TEST(ProviderForm, ReadsTheThreeKinds) {
    auto local = model::read_json_value<Provider>(model::Json::parse(R"({"kind":"local","modelId":"qwen"})"));
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(*local, Provider(LocalProvider{"qwen"}));
    auto cloud = model::read_json_value<Provider>(model::Json::parse(R"({"kind":"cloud"})"));
    ASSERT_TRUE(cloud) << cloud.error();
    EXPECT_TRUE(std::holds_alternative<CloudProvider>(*cloud));
    auto installed = model::read_json_value<Provider>(model::Json::parse(R"({"kind":"installed","provider":"gemini","revision":3})"));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, Provider(InstalledChoice{InstalledProvider::gemini, 3}));
    EXPECT_TRUE(is_external(*cloud));
    EXPECT_FALSE(is_external(*local));

    // In order: an unknown key, a kind in the wrong case, an unknown provider, a missing revision,
    // a negative revision and a missing kind. Nothing is defaulted or ignored, so a new field has
    // to be added to the reader before any sender uses it.
    for (const char* refused : {R"({"kind":"local","modelId":"q","extra":1})", R"({"kind":"Local","modelId":"q"})",
                                R"({"kind":"installed","provider":"copilot","revision":1})",
                                R"({"kind":"installed","provider":"codex"})",
                                R"({"kind":"installed","provider":"codex","revision":-1})", R"({"modelId":"q"})"}) {
        EXPECT_FALSE(model::read_json_value<Provider>(model::Json::parse(refused))) << refused;
    }
}

// With no conversation the prompt passes through unchanged. Otherwise it is wrapped in an object
// whose keys are in alphabetical order, content before role and recentConversation before request,
// so equal input gives equal bytes. Quotes inside a message are escaped.
TEST(InstalledPromptText, IsThePromptAloneOrTheSortedObject) {
    EXPECT_EQ(*installed_prompt_text("count orders", {}), "count orders");
    const std::vector<ChatMessage> conversation{{ChatRole::user, "hi \"there\""}};
    EXPECT_EQ(*installed_prompt_text("count orders", conversation),
              R"({"recentConversation":[{"content":"hi \"there\"","role":"user"}],"request":"count orders"})");
    EXPECT_EQ(messages_to_json({{ChatRole::user, "a"}, {ChatRole::assistant, "b"}}).dump(),
              R"([{"content":"a","role":"user"},{"content":"b","role":"assistant"}])");
}

// A throw-away HOME where discovery finds the fake assistants in ~/.local/bin.
class DispatchTest : public ::testing::Test {
protected:
    // HOME has to change before any turn starts, since discovery looks below it. The bin folder is
    // created here because opening a file for writing does not create its parent folders.
    void SetUp() override {
        if (const char* old_home = std::getenv("HOME")) saved_home = old_home;
        ::setenv("HOME", this->home.path().c_str(), 1);
        std::filesystem::create_directories(bin());
        events.set_sink([this](const command::EventTarget&, std::string_view, const command::ReplyJson& payload) {
            // The cancel test polls deltas from a thread of its own while the turn is still
            // streaming into it.
            std::lock_guard lock(mutex);
            deltas.push_back(payload["text"].get<std::string>());
        });
    }
    void TearDown() override {
        if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    }

    std::filesystem::path bin() const { return home.path() / ".local" / "bin"; }

    // A stand-in for `claude` running `body` (sh).
    void fake_claude(const std::string& body) {
        // Until a test calls this there is no claude to find, which the missing-tool check relies
        // on. A second call replaces the script.
        const auto path = bin() / "claude";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
    }

    // The defaults give a turn that streams, because its phase is set; a test that wants silence
    // resets the phase. The cancel flag comes with the target and can be raised before or during
    // the run.
    ProviderTurn turn(Provider provider, std::string system_prompt = "You write SQL.", std::string prompt = "count") {
        ProviderTurn turn;
        turn.prompt = std::move(prompt);
        turn.system_prompt = std::move(system_prompt);
        turn.max_tokens = 4096;
        turn.provider = std::move(provider);
        turn.target.events = &events;
        turn.target.window_label = "project-1";
        turn.target.request_id = "request-0001";
        turn.target.phase = ChatPhase::generate;
        return turn;
    }

    // The process id keeps test processes running side by side apart. LocalDispatchTest installs
    // its model under this same name, so both uses must agree for the model to be found.
    static std::string identifier() { return "dev.sorvel.test." + std::to_string(::getpid()); }

    // In the plain fixture models is null, so a local turn ends in unsupported_local_model;
    // LocalDispatchTest fills it in first.
    asio::awaitable<TurnAnswer> dispatch(ProviderTurn turn) {
        const ProviderApp app{&runtime, &events, &cloud, identifier(), models.get()};
        return run_provider_turn(app, std::move(turn));
    }

    std::optional<std::string> saved_home;
    TempDir home;
    TempDir scratch;
    command::Runtime runtime;
    command::Events events;
    CloudState cloud;
    std::unique_ptr<local_model::LocalModels> models;  // none: no local model is offered
    std::mutex mutex;
    std::vector<std::string> deltas;
};

const Provider claude{InstalledChoice{InstalledProvider::claude, 1}};

// Drains its input before answering, so a large prompt is fully taken in before the script ends.
// It sends no partial text, only the result, which still reaches the sink as one delta.
const std::string claude_answer =
    "cat > /dev/null\n"
    "printf '%s\\n' '{\"type\":\"result\",\"result\":\"SELECT 1\"}'\n";

TEST_F(DispatchTest, RunsAnInstalledAssistantUpToTheContextLimit) {
    ::setenv("SORVEL_PRIVATE_TOKEN", "not for assistants", 1);
    // The script records its folder, that folder's mode and its environment in scratch, outside
    // the turn's own folder, because that folder is gone by the time the test looks.
    fake_claude("pwd > " + (scratch / "cwd").string() + "\nls -ld \"$PWD\" > " + (scratch / "mode").string() +
                "\nenv > " + (scratch / "env").string() + "\n" + claude_answer);
    const std::string system_prompt = "S";
    // The limit covers both prompts together: one byte of system prompt plus max - 1 bytes of
    // prompt is exactly max and runs. One more "x" is refused below.
    std::string exact(max_installed_input_bytes - system_prompt.size(), 'x');
    auto answer = run_on(runtime, dispatch(turn(claude, system_prompt, exact)));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "SELECT 1");
    EXPECT_EQ(deltas, std::vector<std::string>{"SELECT 1"});
    // Drops the newline that pwd prints, as the path would otherwise name no real folder.
    const std::filesystem::path workspace = read_file(scratch / "cwd").substr(0, read_file(scratch / "cwd").size() - 1);
    EXPECT_TRUE(workspace.filename().string().starts_with("sorvel-chat-")) << workspace;
    // Only the owner may enter the folder. The check is on the prefix because ls can add a mark
    // after the mode and prints more fields.
    EXPECT_TRUE(read_file(scratch / "mode").starts_with("drwx------")) << read_file(scratch / "mode");
    EXPECT_FALSE(std::filesystem::exists(workspace));
    const auto environment = read_file(scratch / "env");
    EXPECT_EQ(environment.find("SORVEL_PRIVATE_TOKEN"), std::string::npos);
    EXPECT_NE(environment.find("TMPDIR=" + workspace.string() + "\n"), std::string::npos);
    ::unsetenv("SORVEL_PRIVATE_TOKEN");

    // Clears the first run's record, so that finding no file afterwards proves the second turn
    // started nothing.
    std::filesystem::remove(scratch / "cwd");
    auto over = run_on(runtime, dispatch(turn(claude, system_prompt, exact + "x")));
    EXPECT_EQ(over.error(), installed_context_too_large);
    EXPECT_FALSE(std::filesystem::exists(scratch / "cwd"));  // nothing was started
}

// No claude exists yet at this point, so the order of the steps matters: the missing-tool check
// has to come before fake_claude.
TEST_F(DispatchTest, AnswersItsOwnSentencesBeforeAnyRun) {
    auto missing = run_on(runtime, dispatch(turn(claude)));
    EXPECT_EQ(missing.error(), installed_tool_missing);

    auto local = run_on(runtime, dispatch(turn(LocalProvider{"no-such-model"})));
    EXPECT_EQ(local.error(), unsupported_local_model);

    auto cloud_turn = run_on(runtime, dispatch(turn(CloudProvider{})));
    EXPECT_EQ(cloud_turn.error(), cloud_not_approved);

    fake_claude("touch " + (scratch / "started").string() + "\n" + claude_answer);
    // The assistant is now installed, so the sentence comes from the raised flag and not from a
    // failed search. The cloud turn below is still unapproved, yet reports the cancel, which shows
    // that the cancel is looked at first.
    auto cancelled = turn(claude);
    cancelled.target.cancel->raise();
    EXPECT_EQ(run_on(runtime, dispatch(std::move(cancelled))).error(), operation_canceled);
    auto cancelled_cloud = turn(CloudProvider{});
    cancelled_cloud.target.cancel->raise();
    EXPECT_EQ(run_on(runtime, dispatch(std::move(cancelled_cloud))).error(), operation_canceled);
    EXPECT_FALSE(std::filesystem::exists(scratch / "started"));
    EXPECT_TRUE(deltas.empty());
}

// Signal 0 delivers nothing and only tests whether the process exists. An ended process that its
// parent has not yet waited for still counts as alive.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(DispatchTest, ACancelEndsTheRunItsProcessesAndItsFolder) {
    // The assistant starts a helper of its own, streams a first piece, then hangs.
    fake_claude("sleep 300 &\necho $! > " + (scratch / "helper").string() + "\necho $$ > " +
                (scratch / "pid").string() + "\npwd > " + (scratch / "cwd").string() + "\ncat > /dev/null\n" +
                "printf '%s\\n' '{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\","
                "\"delta\":{\"type\":\"text_delta\",\"text\":\"SEL\"}}}'\n"
                "sleep 300\n");
    auto cancelled = turn(claude);
    // Takes its own handle on the flag before the turn is moved away, so the other thread can
    // still raise it.
    auto cancel = cancelled.target.cancel;
    std::thread canceller([&] {
        // Waits up to 500 x 10 ms, about 5 s, for the first delta. The script writes its pid files
        // before printing that piece, so they exist once it arrives. If none comes, the cancel is
        // raised anyway and the test does not hang here.
        for (int i = 0; i < 500; ++i) {
            {
                // The inner block frees the lock before the sleep; held through it, the lock would
                // keep the sink from adding the very delta awaited.
                std::lock_guard lock(mutex);
                if (!deltas.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        cancel->raise();
    });
    const auto started = std::chrono::steady_clock::now();
    auto answer = run_on(runtime, dispatch(std::move(cancelled)));
    canceller.join();
    // The script sleeps for 300 s, so finishing within 60 s means the cancel ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(answer.error(), operation_canceled);
    const pid_t assistant = std::stoi(read_file(scratch / "pid"));
    const pid_t helper = std::stoi(read_file(scratch / "helper"));
    // No waiting here: the assistant must be gone and collected by the time the turn answers.
    EXPECT_FALSE(process_alive(assistant));
    // The helper is not the test's own child, so its end may show a little later; it gets up to
    // 100 x 20 ms, 2 s.
    for (int i = 0; i < 100 && process_alive(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(process_alive(helper));
    const auto cwd = read_file(scratch / "cwd");
    EXPECT_FALSE(std::filesystem::exists(cwd.substr(0, cwd.size() - 1)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(deltas, std::vector<std::string>{"SEL"});
}

TEST_F(DispatchTest, RemovesTheFolderWithoutFollowingLinks) {
    const auto outside = scratch / "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "keep") << "keep";
    // The script runs inside the turn's folder, so the relative name puts the link there. Clearing
    // the folder must delete the link itself and leave the target's contents alone.
    fake_claude("ln -s " + outside.string() + " link\n" + claude_answer);
    auto answer = run_on(runtime, dispatch(turn(claude)));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_file(outside / "keep"), "keep");
}

// The engine answering from the test-model service's model, installed in a
// private data folder under a catalogue entry of its own.
class LocalDispatchTest : public DispatchTest {
protected:
    // The data folder is redirected before the model is installed, so the install lands in the
    // temporary one. The catalogue's single entry, "test-answer", is the id that local_answer asks
    // for.
    void SetUp() override {
        DispatchTest::SetUp();
        auto env = testing::service_environment("test-model");
        ASSERT_TRUE(env) << "the test-model service is not running";
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_data_home = old;
        ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
        const std::filesystem::path model = (*env)["SORVEL_TEST_MODEL_ANSWER"];
        answer_text = (*env)["SORVEL_TEST_MODEL_ANSWER_TEXT"];
        ASSERT_EQ(testing::install_test_model(model, identifier()), "");
        models = std::make_unique<local_model::LocalModels>(
            local_model::ModelCatalog{testing::test_model_spec(model, "test-answer")});
    }
    // Undoes the derived setup first, then lets the base restore HOME.
    void TearDown() override {
        if (saved_data_home) {
            ::setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        DispatchTest::TearDown();
    }

    TempDir data_home;
    std::optional<std::string> saved_data_home;
    std::string answer_text;
};

const Provider local_answer{LocalProvider{"test-answer"}};

TEST_F(LocalDispatchTest, RunsTheEngineAndStreamsTheWholeTextSoFar) {
    auto answer = run_on(runtime, dispatch(turn(local_answer)));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, answer_text);
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(deltas.empty());
        EXPECT_EQ(deltas.back(), answer_text);
        // Each delta repeats the text from its beginning, so each must be a prefix of the answer,
        // and a receiver replaces what it shows instead of appending.
        for (const auto& delta : deltas) EXPECT_TRUE(answer_text.starts_with(delta)) << delta;
        deltas.clear();
    }

    // Without a phase the same turn streams nothing; the loaded model is reused.
    auto quiet = turn(local_answer);
    quiet.target.phase.reset();
    auto again = run_on(runtime, dispatch(std::move(quiet)));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, answer_text);
    // Counts loads over both turns, so 1 means the second did not load the model again.
    EXPECT_EQ(models->runtime.loads(), 1u);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(deltas.empty());
}

TEST_F(LocalDispatchTest, AnswersTheSentencesOfTheLocalRoad) {
    // Ids are matched byte for byte.
    for (const char* id : {"Test-Answer", "test-answer ", "", "test"}) {
        auto answer = run_on(runtime, dispatch(turn(LocalProvider{id})));
        EXPECT_EQ(answer.error(), unsupported_local_model) << id;
    }
    auto cancelled = turn(local_answer);
    cancelled.target.cancel->raise();
    EXPECT_EQ(run_on(runtime, dispatch(std::move(cancelled))).error(), "Generation canceled.");

    // A worker that ends abnormally (here: a failing event sink) is reported, not propagated.
    events.set_sink([](const command::EventTarget&, std::string_view, const command::ReplyJson&) { throw 1; });
    EXPECT_EQ(run_on(runtime, dispatch(turn(local_answer))).error(), local_worker_stopped);

    // The next turn runs normally.
    auto quiet = turn(local_answer);
    // The throwing sink is still installed; without a phase nothing is streamed, so it is not
    // called and the turn shows the engine still works after the failure.
    quiet.target.phase.reset();
    auto answer = run_on(runtime, dispatch(std::move(quiet)));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, answer_text);
}

}  // namespace
}  // namespace sorvel::ai
