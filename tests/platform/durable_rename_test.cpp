// Every file the application saves is renamed into place and then its folder
// is synced, so that a power loss just after a save cannot bring back the
// previous file. Watched with strace on the real system calls: of the stores
// and exports in a probe program, and of the sorvel executable itself saving
// projects.json as an MCP server.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// What one run under strace left behind. exit_status stays -1 if strace could not start or was
// ended by a signal.
struct Traced {
    int exit_status = -1;
    std::string output;
    std::vector<std::vector<std::string>> threads;  // each thread's system calls, in order
};

// Runs `arguments` under strace, one log per thread so that no call is split.
Traced traced(const fs::path& logs, const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              const std::string& input = {}) {
    // With -ff, strace adds the thread's id to the -o name and writes a log for each. -s 4096
    // raises the default cut of 32 characters per string, which would shorten the paths that are
    // matched later.
    std::vector<std::string> command{"strace", "-ff", "-qq", "-s", "4096", "-e",
                                     "trace=rename,renameat,renameat2,openat,fsync", "-o", (logs / "call").string(), "--"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto child = platform::spawn_child("/usr/bin/strace", command, environment);
    Traced run;
    if (!child) {
        ADD_FAILURE() << "cannot start strace";
        return run;
    }
    // Output is drained while the input is written. One after the other, both processes could
    // block on a full pipe.
    std::thread reader([&] { run.output = platform::read_capped(child->output.get(), 1 << 20).value_or(""); });
    platform::write_all(child->input.get(), input);
    // Closing the pipe gives the program its end of input. This has to come before waitpid, or a
    // server that reads until the end would never exit.
    child->input.reset();
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    // The reader thread writes run.output, so it must not be read before this join.
    reader.join();
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // strace has exited, so the logs are complete. Every entry in the folder is taken for a
    // thread's log, so nothing else may be stored there.
    for (const auto& entry : fs::directory_iterator(logs)) {
        std::ifstream in(entry.path());
        std::vector<std::string> calls;
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        run.threads.push_back(std::move(calls));
    }
    return run;
}

// Returns what stands between quotes, with escapes left as strace prints them. For
// rename("/d/.tmp", "/d/a.json") = 0 it gives both paths, and the last one is the target.
std::vector<std::string> quoted_strings(const std::string& line) {
    static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
    std::vector<std::string> found;
    for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
}

// The targets renamed into place below `below`, each mapped to whether a
// sync of its folder followed the rename in the same thread.
std::map<std::string, bool> renames_and_folder_syncs(const Traced& run, const fs::path& below) {
    static const std::regex rename_call(R"(^renameat2?\(|^rename\()");
    // Captures the folder's path and the descriptor. A failed open ends in "= -1" and an error
    // text, so it does not match.
    static const std::regex open_folder(R"re(^openat\(AT_FDCWD, "([^"]*)", [^)]*O_DIRECTORY[^)]*\) = (\d+)$)re");
    static const std::regex fsync_call(R"(^fsync\((\d+)\) += 0$)");
    std::map<std::string, bool> seen;
    for (const auto& calls : run.threads) {
        for (std::size_t k = 0; k < calls.size(); ++k) {
            // A failed rename put nothing in place, so it needs no sync.
            if (!std::regex_search(calls[k], rename_call) || !calls[k].ends_with(" = 0")) continue;
            const auto strings = quoted_strings(calls[k]);
            if (strings.size() < 2) continue;
            const fs::path target = strings.back();
            if (!target.string().starts_with(below.string())) continue;
            bool synced = false;
            // Two steps must follow the rename in order: an open of the target's folder, then an
            // fsync of that descriptor. For a target /d/a.json, openat(AT_FDCWD, "/d", ...) = 5
            // sets "5" and fsync(5) = 0 completes it. The scan starts after the rename, so an
            // earlier fsync of the temporary file does not count.
            std::string descriptor;
            for (std::size_t next = k + 1; next < calls.size() && !synced; ++next) {
                std::smatch match;
                if (descriptor.empty() && std::regex_match(calls[next], match, open_folder) &&
                    fs::path(match[1].str()) == target.parent_path()) {
                    descriptor = match[2];
                } else if (!descriptor.empty() && std::regex_match(calls[next], match, fsync_call) && match[1] == descriptor) {
                    synced = true;
                }
            }
            // The key is the bare file name, so if a name is renamed into place several times, the
            // last one scanned decides.
            seen[target.filename().string()] = synced;
        }
    }
    return seen;
}

class DurableRenames : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running.
    void SetUp() override {
        if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
        fs::create_directories(logs);
        fs::create_directories(data);
    }
    // Must be declared before logs and data, whose initializers use it; members are initialized in
    // order of declaration.
    testing::TempDir folder;
    fs::path logs = folder / "logs";
    fs::path data = folder / "data";
};

TEST_F(DurableRenames, TheStoresAndExportsSyncTheFolderAfterEachRename) {
    // The probe exits with 0 only when all four of its saves succeeded, so the status is checked
    // before the trace is judged.
    const auto run = traced(logs, {SORVEL_RENAME_PROBE, data.string()}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const auto seen = renames_and_folder_syncs(run, data);
    // Comparing the whole map also catches a file that was not renamed at all, or an unexpected
    // extra one.
    EXPECT_EQ(seen, (std::map<std::string, bool>{
                        {"connections.json", true}, {"project.sorvel", true}, {"projects.json", true}, {"report.json", true}}));
}

TEST_F(DurableRenames, TheApplicationSavesItsWorkspaceDurably) {
    // One JSON-RPC message per line: the handshake, a notification without an id, which gets no
    // reply, and the tool call that makes the application save.
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"create_project","arguments":{"name":"Durable"}}})"
        "\n";
    // XDG_DATA_HOME puts the saved files below data, where renames are counted, and HOME keeps the
    // run out of the user's own folder.
    const auto run = traced(logs, {SORVEL_EXECUTABLE, "--mcp"},
                            {"PATH=/usr/bin:/bin", "HOME=" + folder.path().string(), "XDG_DATA_HOME=" + data.string()},
                            input);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("Durable"), std::string::npos) << run.output;
    const auto seen = renames_and_folder_syncs(run, data);
    // Without this check the loop below would pass on an empty map.
    ASSERT_TRUE(seen.contains("projects.json")) << run.output;
    for (const auto& [name, synced] : seen) EXPECT_TRUE(synced) << name << " was renamed into place without a folder sync";
}

}  // namespace
}  // namespace sorvel
