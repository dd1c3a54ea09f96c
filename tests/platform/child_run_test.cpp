// Short-lived children run without a thread: output, caps, deadlines and no
// process left behind.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/run_task.hpp"
#include "../support/temp_dir.hpp"
#include "platform/child_run.hpp"

namespace sorvel::platform {
namespace {

using namespace std::chrono_literals;

// Hands the coroutine to run_task and returns its result, so a test can use run_child like an
// ordinary blocking call.
template <class T>
T run(asio::awaitable<T> task) {
    return testing::run_task(std::move(task));
}

// The fields are the program, its arguments starting with argv[0], the environment, the time limit
// and the output cap in bytes. PATH is the one variable passed, so that scripts find tools such as
// head and sleep.
ChildRun shell(std::string script, std::chrono::steady_clock::duration limit = 10s, std::size_t output = 1024) {
    return ChildRun{"/bin/sh", {"/bin/sh", "-c", std::move(script)}, {"PATH=/usr/bin:/bin"}, limit, output};
}

// Answers 0 when the file is missing or holds no number, so a caller must check for a positive pid
// before using it.
pid_t pid_in(const std::string& pid_file) {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// A process that is gone or only waits to be reaped, within a few seconds of a kill.
bool ends(pid_t pid) {
    // 100 attempts 50 ms apart wait about 5 seconds in all.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string text = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
        // The stat line reads "pid (name) state ...", so ") Z " marks a zombie. That counts as
        // ended, because a grandchild is not this test's own child and cannot be reaped here.
        if (text.empty() || text.find(") Z ") != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(ChildRun, CapturesTheOutputAndTheExitStatus) {
    auto done = run(run_child(shell("printf 'one\\ntwo'; exit 3")));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->output, "one\ntwo");
    EXPECT_EQ(done->exit_status, 3);
    // $$ is the shell's own pid: it dies by a signal and has no exit code, which is reported as
    // -1.
    auto signalled = run(run_child(shell("kill -TERM $$")));
    ASSERT_TRUE(signalled);
    EXPECT_EQ(signalled->exit_status, -1);
}

TEST(ChildRun, ReadsExactlyTheLimitAndRefusesOneByteMore) {
    auto at_limit = run(run_child(shell("head -c 1024 /dev/zero")));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->output.size(), 1024u);
    // The sleep keeps the child alive after the extra byte, so the refusal has to come from the
    // byte count; waiting for the child to end would give timed_out after 10 s.
    auto over = run(run_child(shell("head -c 1025 /dev/zero; sleep 30")));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ChildRunError::over_limit);
}

TEST(ChildRun, SeesNoInputAndOnlyTheGivenEnvironment) {
    // cat returns at end of input, so reaching env within the limit shows that standard input ends
    // at once.
    auto done = run(run_child(ChildRun{"/bin/sh", {"/bin/sh", "-c", "cat; env"}, {"ONLY=this"}, 10s, 1024}));
    ASSERT_TRUE(done);
    EXPECT_NE(done->output.find("ONLY=this"), std::string::npos);
    EXPECT_EQ(done->output.find("HOME="), std::string::npos);
}

TEST(ChildRun, ADeadlineEndsTheChildAndEverythingItStarted) {
    testing::TempDir dir;
    const std::string pid_file = (dir / "sleeper").string();
    const auto started = std::chrono::steady_clock::now();
    // The shell starts a sleep in the background, records its pid through $! and waits, so both
    // are alive at the 2 s deadline. Ending the shell alone would leave the sleep running.
    auto late = run(run_child(shell("sleep 60 & echo $! > " + pid_file + "; wait", 2s)));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), ChildRunError::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    const pid_t grandchild = pid_in(pid_file);
    ASSERT_GT(grandchild, 0) << "the child did not start its own child in time";
    EXPECT_TRUE(ends(grandchild)) << "the grandchild outlived the run";
}

TEST(ChildRun, AProgramThatCannotStartIsReported) {
    auto missing = run(run_child(ChildRun{"/nonexistent/op", {"op"}, {}, 1s, 16}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ChildRunError::start_failed);
}

TEST(ChildRun, AQuietChildAnswersItsStatusAndIsEndedAtItsDeadline) {
    EXPECT_EQ(run(run_quiet_child("/bin/sh", {"/bin/sh", "-c", "exit 4"}, {}, 10s)), 4);
    // exec replaces the shell with sleep, so there is a single process to end here.
    auto late = run(run_quiet_child("/bin/sh", {"/bin/sh", "-c", "exec sleep 60"}, {}, 200ms));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), ChildRunError::timed_out);
}

}  // namespace
}  // namespace sorvel::platform
