// The application's bridge on mcp.sock, served in this process with a real
// runtime, window registry and event sink, and reached by the real
// `sorvel --mcp` executable and by raw socket peers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "mcp/bridge.hpp"
#include "mcp/data_folder.hpp"
#include "mcp/wire.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged_user.hpp"
#include "workspace/store.hpp"

namespace sorvel::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The sink writes here while the test thread reads, so events may only be touched with the mutex
// held.
struct Captured {
    std::mutex mutex;
    std::vector<std::string> events;
};

// The whole suite shares one bridge, one window registry and one projects.json, so tests see what
// earlier ones left, such as the project "Sales". The shared objects are made with new and no
// teardown frees them, so they outlast any bridge work still going on. The last test removes the
// socket, so a test that needs the bridge must stand before it.
class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new sorvel::testing::TempDir();
        runtime = new command::Runtime();
        events = new command::Events();
        windows = new workspace::ProjectWindows();
        captured = new Captured();
        // Turns an event into one string, such as "projects-changed to all null". An empty window
        // label stands for all windows.
        events->set_sink([](const command::EventTarget& target, std::string_view event, const command::ReplyJson& payload) {
            std::lock_guard lock(captured->mutex);
            captured->events.push_back(std::string(event) + (target.window_label.empty() ? " to all " : " to one ") +
                                       payload.dump());
        });
        // The folder starts at 0755, so the 0700 that the first test finds can only come from
        // starting the bridge.
        fs::create_directories(data());
        ::chmod(data().c_str(), 0755);
        auto state = workspace::first_workspace({});
        model::ImportedSource shared;
        shared.id = "local:shared";
        shared.config.name = "Shared";
        shared.config.host = "127.0.0.1";
        shared.config.database = "d";
        shared.config.user = "u";
        shared.config.mcp_access = true;
        // Copies the shared source and changes id, name and access, so the access flag is what
        // decides between the two in the tests.
        model::ImportedSource private_source = shared;
        private_source.id = "local:private";
        private_source.config.name = "Private";
        private_source.config.mcp_access = false;
        state.projects[0].profiles = {shared, private_source};
        ASSERT_TRUE(workspace::write_workspace_file(data() / "projects.json", state));
        // The projects file and the event sink are in place before this call, so the bridge starts
        // with both ready.
        start_mcp_bridge(std::make_shared<const McpBridgeContext>(
            McpBridgeContext{*runtime, *events, *windows, "local.sorvel.postgres", data()}));
        // Ready once the socket accepts.
        for (int attempt = 0; attempt < 500 && !fs::exists(data() / "mcp.sock"); ++attempt) {
            // 500 waits of 10 ms give the socket about five seconds to appear before the assertion
            // below fails the suite.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(data() / "mcp.sock"));
    }

    // Must be the folder that the executable works out from HOME, because mcp() gives its child
    // nothing else to find the bridge by.
    static fs::path data() { return home->path() / ".local/share/local.sorvel.postgres"; }

    // Empties the list while handing it over, so each call returns just the events since the call
    // before.
    static std::vector<std::string> take_events() {
        std::lock_guard lock(captured->mutex);
        return std::exchange(captured->events, {});
    }

    // Runs `sorvel --mcp` with the given lines on standard input; answers the tool results.
    static std::vector<json> mcp(const std::vector<std::string>& calls) {
        // The initialize request takes id 0 and goes first; the calls follow as 1, 2 and so on, in
        // the order given.
        std::string input = R"({"id":0,"method":"initialize"})" "\n";
        int id = 0;
        for (const auto& call : calls) input += R"({"id":)" + std::to_string(++id) + R"(,"method":"tools/call","params":)" + call + "}\n";
        const auto in_path = home->path() / "stdin";
        const auto out_path = home->path() / "stdout";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the fork. The child then meets the end of its input after the last call and can finish,
        // which waitpid relies on.
        std::ofstream(in_path, std::ios::binary) << input;
        const pid_t child = ::fork();
        if (child == 0) {
            const int in = ::open(in_path.c_str(), O_RDONLY);
            // Truncated on each run, so answers of an earlier call cannot be read again.
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            const std::string home_variable = "HOME=" + home->path().string();
            char* argv[] = {const_cast<char*>(SORVEL_EXECUTABLE), const_cast<char*>("--mcp"), nullptr};
            // HOME is the child's whole environment, so no other variable of the test process can
            // lead it to a different folder.
            char* envp[] = {const_cast<char*>(home_variable.c_str()), nullptr};
            ::execve(SORVEL_EXECUTABLE, argv, envp);
            // Reached only when execve failed. _Exit skips the exit handlers and stream buffers
            // copied from the parent.
            std::_Exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        std::ifstream out(out_path);
        std::vector<json> results;
        // A line without a "result" member, such as a protocol error, becomes a null entry and
        // keeps its place in the list.
        for (std::string line; std::getline(out, line);) results.push_back(json::parse(line)["result"]);
        // If the executable never started the list is empty here, and the size check in the
        // calling test reports it.
        if (!results.empty()) results.erase(results.begin());  // the initialize answer
        return results;
    }

    static std::string text(const json& result) { return result["content"][0]["text"].get<std::string>(); }

    // One raw exchange: the bytes sent (then the write side closed), the reply read.
    static std::string exchange(const std::string& bytes) {
        const int fd = connect_socket();
        if (fd < 0) return "connect failed";
        // Closing just the write side next marks the end of a request that has no newline, while
        // the reply can still come back.
        write_all(fd, bytes);
        ::shutdown(fd, SHUT_WR);
        std::string reply;
        char buffer[4096];
        // Reads until the bridge closes its end, so a reply that arrives in pieces is put
        // together.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return reply;
    }

    // Returns -1 on failure; otherwise the caller owns the descriptor and must close it.
    static int connect_socket() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is never written, so the path stays
        // terminated. A path too long for sun_path would be cut, so the temporary folder's path
        // has to be short.
        std::strncpy(address.sun_path, (data() / "mcp.sock").c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static inline sorvel::testing::TempDir* home = nullptr;
    static inline command::Runtime* runtime = nullptr;
    static inline command::Events* events = nullptr;
    static inline workspace::ProjectWindows* windows = nullptr;
    static inline Captured* captured = nullptr;
};

TEST_F(Bridge, FolderIsPrivateSocketOwnerOnlyAndTheLockHeldAndClosedOnExec) {
    struct stat info {};
    ASSERT_EQ(::stat(data().c_str(), &info), 0);
    // The mask 07777 also covers the set-id and sticky bits, which must be clear.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((data() / "mcp.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const int probe = ::open((data() / "mcp.lock").c_str(), O_RDONLY | O_CLOEXEC);
    // flock locks belong to an open file description, so this fresh one conflicts even though the
    // bridge runs in the same process. LOCK_NB makes the attempt fail at once instead of waiting.
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(read_lock_holder(probe), LockHolder::application);
    ::close(probe);

    // A child program started now must not hold the lock file open.
    const pid_t child = ::fork();
    if (child == 0) {
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("5"), nullptr};
        ::execv("/bin/sleep", argv);
        std::_Exit(127);
    }
    // Descriptors marked close-on-exec stay open until execv happens, so the child gets 200 ms to
    // reach it. The sleep of five seconds keeps it alive while its descriptors are listed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bool holds = false;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
        std::error_code ignored;
        // An entry that vanishes while being read gives an empty path, which does not match.
        if (fs::read_symlink(entry.path(), ignored).filename() == "mcp.lock") holds = true;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(holds);
}

TEST_F(Bridge, ProjectToolsRunInTheApplicationAndAnnounceChanges) {
    // Drops whatever earlier tests announced, so the comparison below sees only this test's
    // events.
    take_events();
    auto results = mcp({R"({"name":"list_projects"})", R"({"name":"create_project","arguments":{"name":" Sales "}})"});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(json::parse(text(results[0]))[0]["connections"], 2);
    EXPECT_EQ(json::parse(text(results[1]))["name"], "Sales");
    // Two calls but one event: listing announces nothing, creating does. " Sales " was stored
    // without its outer spaces.
    EXPECT_EQ(take_events(), std::vector<std::string>{"projects-changed to all null"});

    {
        // The guard lives only to the end of this block. Held any longer, it would block the
        // bridge when it looks up the open windows.
        auto registry = windows->registry.lock();
        (**registry)["main"].project_id = "default";
    }
    results = mcp({R"({"name":"list_projects"})",
                   R"({"name":"rename_project","arguments":{"project":"default","name":"Renamed"}})"});
    {
        // Cleared before the assertions, since a failed ASSERT returns at once and would leave
        // "default" marked as open for later tests.
        auto registry = windows->registry.lock();
        (**registry).clear();
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(json::parse(text(results[0]))[0]["openInWindow"], true);
    EXPECT_EQ(text(results[1]),
              "“Default” is open in a Sorvel window, which would overwrite this change. Switch that window to another "
              "project or close it, then retry.");
    // A refused rename must not announce a change.
    EXPECT_TRUE(take_events().empty());
}

TEST_F(Bridge, DatabaseToolsNeedASharedSourceAndTheirArguments) {
    // One thing is wrong in each call: a source with access off, no connection, an unknown
    // project. The third names the shared source, so only the project can be the reason.
    const auto results = mcp({
        R"({"name":"run_query","arguments":{"project":"default","connection":"private","sql":"select 1"}})",
        R"({"name":"run_query","arguments":{"project":"default","sql":"select 1"}})",
        R"({"name":"list_tables","arguments":{"project":"nope","connection":"shared"}})",
    });
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(text(results[0]),
              "“Private” is not shared with MCP clients. In Sorvel, open Data Sources and enable “Allow MCP clients to "
              "read this database” for it.");
    EXPECT_EQ(text(results[1]), "“connection” is required.");
    EXPECT_EQ(text(results[2]), "No project matches “nope”. Call list_projects.");
}

TEST_F(Bridge, RawRequestsAreAnsweredWithOneReplyLine) {
    EXPECT_EQ(exchange(""), "{\"error\":\"Empty request.\"}\n");
    // A tool that is not a string counts as an empty name, hence the empty quotes in the reply.
    EXPECT_EQ(exchange("{\"tool\":5}"), "{\"error\":\"Unknown tool “”.\"}\n");
    // The byte 0xFF cannot occur in UTF-8 at all.
    EXPECT_EQ(exchange("\xff\n"), "{\"error\":\"Request must be UTF-8.\"}\n");
    const auto listed = json::parse(exchange("{\"tool\":\"list_projects\"}"));
    EXPECT_TRUE(listed["ok"].is_array());
}

// Peers that send a byte now and then but never end their line hold no
// serving slot: a real call is answered while they trickle, and each of them
// is answered at its line's deadline.
TEST_F(Bridge, TricklingPeersNeitherHoldTheSlotsNorStayForever) {
    constexpr int tricklers = 12;  // more than the serving slots, fewer than the open connections
    // Three times the ten-second deadline in the expected reply, so the threads end even if the
    // bridge never answers.
    constexpr int most_seconds = 30;
    std::atomic<bool> call_answered{false};
    std::atomic<int> started{0};
    struct Trickled {
        std::string reply;
        bool after_the_call = false;
    };
    // Sized before any thread starts and never resized, so each thread writes its own element
    // without a lock. The elements are read only after all threads are joined.
    std::vector<Trickled> trickled(tricklers);
    std::vector<std::thread> threads;
    for (int i = 0; i < tricklers; ++i) {
        threads.emplace_back([&, i] {
            const int fd = connect_socket();
            // Counted before the failure check, or one failed connection would leave the waiting
            // loop below without an end.
            ++started;
            if (fd < 0) return;
            write_all(fd, "{");
            // One blank a second until the bridge answers.
            for (int second = 0; second < most_seconds; ++second) {
                pollfd readable{fd, POLLIN, 0};
                // poll waits up to a second; data or a hang-up ends the loop, otherwise one more
                // blank goes out. The deadline must therefore run for the whole line: restarted at
                // each byte, it would never be reached.
                if (::poll(&readable, 1, 1000) > 0 || !write_all(fd, " ")) break;
            }
            // Read as soon as the bridge has spoken, so true means the real call was answered
            // while this peer was still trickling.
            trickled[i].after_the_call = call_answered;
            char buffer[256];
            // MSG_DONTWAIT takes what has arrived and returns, so a peer that ran out of seconds
            // does not hang here.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
                trickled[i].reply.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    while (started < tricklers) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Runs only after all twelve peers have tried to connect.
    const auto results = mcp({R"({"name":"list_projects"})"});
    call_answered = true;
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["isError"], false) << text(results[0]);
    for (const auto& peer : trickled) {
        EXPECT_TRUE(peer.after_the_call);
        EXPECT_EQ(peer.reply, "{\"error\":\"The request did not arrive within 10 seconds.\"}\n");
    }
}

TEST_F(Bridge, AnotherUserIsNotServed) {
    auto user = sorvel::testing::unprivileged_user();
    if (!user) GTEST_SKIP() << "needs root and the unprivileged-user service";
    // Open the way in, so that only the peer check stands between that user and the bridge.
    ::chmod(home->path().c_str(), 0755);
    // Connecting needs search permission on every folder of the path, so each level from the data
    // folder up to the home folder is opened, and then the socket itself.
    for (fs::path folder = data(); folder != home->path(); folder = folder.parent_path()) ::chmod(folder.c_str(), 0755);
    ::chmod((data() / "mcp.sock").c_str(), 0666);
    const std::string answer = sorvel::testing::run_as(*user, [] {
        const int fd = connect_socket();
        if (fd < 0) return std::string("connect failed");
        write_all(fd, "{\"tool\":\"list_projects\"}\n");
        std::string reply;
        char buffer[256];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        // The prefix tells an accepted connection with an empty answer from one that could not be
        // made.
        return "reply: " + reply;
    });
    ::chmod((data() / "mcp.sock").c_str(), 0600);
    ::chmod(data().c_str(), 0700);
    // The other user got through to the socket, and the connection ended without a single byte,
    // not even an error line.
    EXPECT_EQ(answer, "reply: ");
}

TEST_F(Bridge, WithTheSocketGoneTheHeldLockRefusesInProcessTools) {
    const std::string before = sorvel::testing::read_file(data() / "projects.json");
    // Only the name goes: the bridge keeps running and holds its lock. The executable can no
    // longer connect but still finds the lock taken, and must not change the projects by itself.
    fs::remove(data() / "mcp.sock");
    const auto results = mcp({R"({"name":"create_project","arguments":{"name":"Late"}})"});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(text(results[0]), "Sorvel is running but its project service is unreachable. Quit Sorvel and retry.");
    // The refusal must leave the projects file the same byte for byte.
    EXPECT_EQ(sorvel::testing::read_file(data() / "projects.json"), before);
}

}  // namespace
}  // namespace sorvel::mcp
