// The command-line modes, run as the real executable.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace {

// What one finished process left behind: its exit code and everything it wrote to the two output
// streams.
struct Run {
    // Exit codes run from 0 to 255, so -1 can stand for a process that did not exit normally.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs sorvel with the given arguments and environment (nothing inherited).
Run run_sorvel(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    // The process id in the name keeps test programs running at the same time from overwriting
    // each other's output files.
    const auto dir = std::filesystem::temp_directory_path() / ("sorvel-entry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto out_path = (dir / "out").string();
    const auto err_path = (dir / "err").string();
    const pid_t child = ::fork();
    if (child == 0) {
        // Redirected in the child before execve, because open descriptors carry over into the new
        // program while the parent keeps its own streams.
        std::freopen(out_path.c_str(), "w", stdout);
        std::freopen(err_path.c_str(), "w", stderr);
        // Both arrays must end with a null pointer, and argv starts with the program's own path.
        // They point into the caller's strings, which stay alive until execve copies them.
        std::vector<char*> argv{const_cast<char*>(SORVEL_EXECUTABLE)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(SORVEL_EXECUTABLE, argv.data(), envp.data());
        // Reached only if execve fails. _Exit skips the exit handlers and buffered output that the
        // child inherited from the test process.
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The files are read only after waitpid, when the child can no longer be writing to them. A
    // child killed by a signal yields -1.
    Run run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, sorvel::testing::read_file(out_path), sorvel::testing::read_file(err_path)};
    std::filesystem::remove_all(dir);
    return run;
}

// The empty environment means HOME is unset, so each mode must stop with status 1 before doing its
// work. The extra argument does not change that.
TEST(CommandLineModes, WithoutHomeEachModeAnswersOneSentence) {
    for (const char* mode : {"--mcp", "--import-datagrip-projects", "--import-datagrip-passwords"}) {
        const auto run = run_sorvel({mode, "ignored"}, {});
        EXPECT_EQ(run.status, 1) << mode;
        EXPECT_EQ(run.out, "") << mode;
        EXPECT_EQ(run.err, "The application data directory is unavailable.\n") << mode;
    }
}

// Here HOME exists but is an empty directory, so the import gets past the previous check and fails
// on the missing workspace instead.
TEST(CommandLineModes, PasswordImportNeedsASavedWorkspaceAndCreatesNone) {
    const auto home = std::filesystem::temp_directory_path() / ("sorvel-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const auto run = run_sorvel({"--import-datagrip-passwords", "a"}, {"HOME=" + home.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Open a Sorvel project and import its DataGrip settings first.\n");
    EXPECT_FALSE(std::filesystem::exists(home / ".local/share/local.sorvel.postgres/projects.json"));
    std::filesystem::remove_all(home);
}


}  // namespace
