// `sorvel --mcp` run as the real executable: framing edges, the methods, the
// in-process project tools under mcp.lock, and the road through a bridge
// socket (a loopback peer that answers like the application's bridge).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "mcp/data_folder.hpp"
#include "mcp/wire.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged_user.hpp"
#include "workspace/store.hpp"

namespace sorvel::mcp {
namespace {

using nlohmann::json;

// What one finished server process left behind. The status stays -1 when the process did not exit
// by itself, for instance when a signal ended it, so it can't be mistaken for exit code 0.
struct ServerRun {
    int status = -1;
    std::vector<json> answers;
    std::string out;
    std::string err;
};

// Each test gets its own temporary home and starts a fresh server process per run. State passes
// between two runs of one test only through the files under that home.
class McpServer : public ::testing::Test {
protected:
    sorvel::testing::TempDir home;

    // This only builds the path and creates nothing. Many tests rely on that: a folder that still
    // does not exist after a run shows that the server wrote nothing there.
    std::filesystem::path data() const { return home / ".local/share/local.sorvel.postgres"; }

    // Runs `sorvel --mcp` with the bytes on standard input; answers its output lines.
    ServerRun run(const std::string& input) const {
        // The standard streams are plain files, not pipes, so input of many megabytes can't block
        // parent and child on each other. They lie beside the data folder, not in it, and so don't
        // disturb the checks on its existence.
        const auto in_path = home / "stdin";
        const auto out_path = home / "stdout";
        const auto err_path = home / "stderr";
        {
            // The enclosing block closes the stream, and so flushes it, before the fork. Without
            // that the child could read a file that is still incomplete.
            std::ofstream in(in_path, std::ios::binary);
            in << input;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            const int in = ::open(in_path.c_str(), O_RDONLY);
            // Truncation matters because some tests run the server several times in the same home,
            // and a shorter second output would otherwise keep the tail of the first.
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            const std::string home_variable = "HOME=" + home.path().string();
            char* argv[] = {const_cast<char*>(SORVEL_EXECUTABLE), const_cast<char*>("--mcp"), nullptr};
            // HOME is the one variable passed on, so nothing else from the tester's environment
            // can influence where the server looks for its data.
            char* envp[] = {const_cast<char*>(home_variable.c_str()), nullptr};
            ::execve(SORVEL_EXECUTABLE, argv, envp);
            // Reached only when execve fails. _Exit leaves without running the exit handlers or
            // flushing the stream buffers copied from the test process, and 127 then shows up as
            // the status.
            std::_Exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ServerRun result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = sorvel::testing::read_file(out_path);
        result.err = sorvel::testing::read_file(err_path);
        std::istringstream lines(result.out);
        // json::parse throws on a line that is not JSON, so stray text on standard output fails
        // the test instead of being skipped.
        for (std::string line; std::getline(lines, line);) result.answers.push_back(json::parse(line));
        return result;
    }

    // The same after the initialize handshake, whose answer is dropped.
    ServerRun run_initialized(const std::string& input) const {
        // The handshake takes id 0 and comes first. Its answer is removed below, so answers[0]
        // belongs to the first answered request of the test, while result.out still holds the
        // handshake line.
        auto result = run(R"({"id":0,"method":"initialize"})" "\n" + input);
        // EXPECT is used here because the ASSERT macros return without a value, which a function
        // returning ServerRun can't do. The check that follows keeps front() from being called on
        // an empty vector.
        EXPECT_FALSE(result.answers.empty());
        if (!result.answers.empty()) {
            EXPECT_EQ(result.answers.front()["result"]["protocolVersion"], "2025-06-18");
            result.answers.erase(result.answers.begin());
        }
        return result;
    }

    // The arguments go in as raw JSON text, so a caller can pass null as well as an object.
    // Neither the tool name nor the arguments are escaped, and both have to fit into a single
    // line.
    static std::string call(int id, const std::string& tool, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
               tool + R"(","arguments":)" + arguments + "}}\n";
    }
};

// The expected answer is a parsed object, so comparing it with an answer ignores the order of
// members but fails on an extra one.
json error(const json& id, int code, const char* message) {
    return json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

TEST_F(McpServer, EmptyInputEndsAtOnceWithoutOutput) {
    const auto result = run("");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(data()));
}

TEST_F(McpServer, MalformedLinesAreAnsweredOrIgnoredAndTheServerGoesOn) {
    // Eleven lines give seven answers. The two blank lines and the two messages without an id stay
    // silent, "x" gets the parse error, and the remaining six each carry an id and are answered in
    // order.
    const auto result = run(
        "x\n"
        "\n  \t\n"
        "{\"method\":\"tools/call\",\"params\":{\"name\":\"create_project\",\"arguments\":{\"name\":\"N\"}}}\n"
        "{\"method\":\"notifications/initialized\"}\n"
        "{\"id\":7,\"method\":5}\n"
        "{\"id\":\"s\",\"method\":\"Ping\"}\n"
        "{\"id\":null,\"method\":\"ping\"}\n"
        "{\"id\":{\"k\":1},\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2024-11-05\"}}\n"
        "{\"id\":2,\"method\":\"initialize\"}\n"
        "{\"id\":3,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"\"}}\n");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.answers.size(), 7u) << result.out;
    EXPECT_EQ(result.answers[0], error(nullptr, -32700, "Parse error"));
    EXPECT_EQ(result.answers[1], error(7, -32601, "Method not found"));
    // Method names are case sensitive: "Ping" is unknown although "ping" is a method.
    EXPECT_EQ(result.answers[2], error("s", -32601, "Method not found"));
    // An id that is present but null still makes this a request, so it is answered. Only a message
    // without the member is a notification.
    EXPECT_EQ(result.answers[3], json::parse(R"({"id":null,"jsonrpc":"2.0","result":{}})"));
    EXPECT_EQ(result.answers[4]["id"], json::parse(R"({"k":1})"));
    EXPECT_EQ(result.answers[4]["result"],
              json::parse(R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
                          R"("serverInfo":{"name":"sorvel","version":"1.0.0"}})"));
    // The default version is given when the client names none. A version sent as a string comes
    // back as it was sent.
    EXPECT_EQ(result.answers[5]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(result.answers[6]["result"]["protocolVersion"], "");
    // The notifications ran nothing.
    EXPECT_FALSE(std::filesystem::exists(data() / "projects.json"));
}

// Whatever is not one request object is answered, never left without a reply;
// protocol version 2025-06-18 has no batches, so a batch is one invalid request.
TEST_F(McpServer, InvalidRequestsAreAnsweredWithANullId) {
    // The entries with a non-string or missing method carry no id, and that is what makes them
    // invalid requests. The same bad method with an id, as in the test above, is answered as an
    // unknown method under that id.
    const char* const lines[] = {
        "[]",
        R"([{"id":1,"method":"ping"}])",
        R"([{"id":1,"method":"tools/call","params":{"name":"create_project","arguments":{"name":"Batch"}}}])",
        "42",
        R"("ping")",
        "null",
        "true",
        "{}",
        R"({"method":5})",
        R"({"jsonrpc":"2.0","params":{}})",
    };
    std::string input;
    for (const char* line : lines) input += std::string(line) + "\n";
    // The closing ping shows that none of the invalid lines ended the server, and it accounts for
    // the one answer beyond the table.
    const auto result = run_initialized(input + R"({"id":9,"method":"ping"})" "\n");
    ASSERT_EQ(result.answers.size(), std::size(lines) + 1) << result.out;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(result.answers[i], error(nullptr, -32600, "Invalid Request")) << lines[i];
    }
    EXPECT_EQ(result.answers.back()["id"], 9);
    // The batched tool call ran nothing.
    EXPECT_FALSE(std::filesystem::exists(data() / "projects.json"));
}

// The answer's id is the request's text: numbers keep every digit and their form.
TEST_F(McpServer, IdsAreEchoedExactlyAsSent) {
    const struct {
        const char* id;
        const char* echoed;
    } cases[] = {
        {"1267650600228229401496703205376", "1267650600228229401496703205376"},  // 2^100
        {"-18446744073709551617", "-18446744073709551617"},
        {"1.50e3", "1.50e3"},
        {"-0", "-0"},
        {R"("caf\u00e9")", R"("caf\u00e9")"},
        {R"( "spaced" )", R"("spaced")"},
        {"7,\"id\":8", "8"},  // a repeated name: the last one, as the parsed message keeps it
    };
    std::string input;
    for (const auto& c : cases) input += "{\"id\":" + std::string(c.id) + ",\"method\":\"ping\"}\n";
    input += "{\"id\":1267650600228229401496703205376,\"method\":\"nope\"}\n";
    const auto result = run(input);
    // The raw lines are compared because parsing them would hide what is tested: 2^100 would
    // become a double, and 1.50e3 would lose its written form.
    std::istringstream lines(result.out);
    std::vector<std::string> answers;
    for (std::string line; std::getline(lines, line);) answers.push_back(line);
    ASSERT_EQ(answers.size(), std::size(cases) + 1) << result.out;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(answers[i], "{\"id\":" + std::string(cases[i].echoed) + ",\"jsonrpc\":\"2.0\",\"result\":{}}") << cases[i].id;
    }
    EXPECT_EQ(answers.back(),
              R"({"error":{"code":-32601,"message":"Method not found"},"id":1267650600228229401496703205376,"jsonrpc":"2.0"})");
}

TEST_F(McpServer, ToolsWaitForInitialize) {
    // Both tool methods are refused before the handshake, but ping is not. The same connection
    // then works normally once initialize has been answered, so an early call does no lasting
    // harm.
    const auto result = run(call(1, "create_project", R"({"name":"Early"})") + R"({"id":2,"method":"tools/list"})" "\n" +
                            R"({"id":3,"method":"ping"})" "\n" + R"({"id":4,"method":"initialize"})" "\n" +
                            call(5, "create_project", R"({"name":"Later"})"));
    ASSERT_EQ(result.answers.size(), 5u) << result.out;
    EXPECT_EQ(result.answers[0], error(1, -32600, "Server not initialized"));
    EXPECT_EQ(result.answers[1], error(2, -32600, "Server not initialized"));
    EXPECT_EQ(result.answers[2]["result"], json::object());
    EXPECT_EQ(result.answers[4]["result"]["isError"], false) << result.out;
    std::ifstream file(data() / "projects.json");
    const auto stored = json::parse(file);
    // A new store begins with one default project, so two entries mean that "Later" was added and
    // the refused "Early" was not.
    ASSERT_EQ(stored["projects"].size(), 2u);
    EXPECT_EQ(stored["projects"][1]["name"], "Later");
}

TEST_F(McpServer, OverlongAndNonUtf8LinesEndTheServer) {
    const std::string ping = "{\"id\":1,\"method\":\"ping\"}";
    // The line feed counts towards the limit. The ping, max_line_bytes - ping.size() - 1 spaces
    // and the feed add up to exactly max_line_bytes, and the next line is one byte longer.
    const std::string exact = ping + std::string(max_line_bytes - ping.size() - 1, ' ') + "\n";
    const std::string over = ping + std::string(max_line_bytes - ping.size(), ' ') + "\n";
    auto result = run(exact + over + ping + "\n");
    // Three lines go in and two answers come out: after reporting the overlong line the server
    // stops reading, so the last ping is never answered. The exit status is still 0.
    ASSERT_EQ(result.answers.size(), 2u);
    EXPECT_EQ(result.answers[0]["id"], 1);
    EXPECT_EQ(result.answers[1], error(nullptr, -32600, "Request exceeds size limit"));
    EXPECT_EQ(result.status, 0);

    // The byte 0xff can't occur in UTF-8. As with the overlong line, the fault is reported once
    // with a null id and the ping behind it is lost.
    result = run("\xff\n" + ping + "\n");
    ASSERT_EQ(result.answers.size(), 1u);
    EXPECT_EQ(result.answers[0], error(nullptr, -32600, "Request must be UTF-8."));
    EXPECT_EQ(result.status, 0);
}

TEST_F(McpServer, ToolsRunInProcessWithOwnerOnlyFiles) {
    // The name " Sales " is stored trimmed, and "sales" then collides with it because names are
    // compared without regard to case.
    const auto result = run_initialized(R"({"id":1,"method":"tools/list"})"
                            "\n" +
                            call(2, "list_projects", "{}") + call(3, "create_project", R"({"name":" Sales "})") +
                            call(4, "create_project", R"({"name":"sales"})") +
                            "{\"id\":5,\"method\":\"tools/call\"}\n");
    ASSERT_EQ(result.answers.size(), 5u) << result.out;
    EXPECT_EQ(result.answers[0]["result"]["tools"].size(), 10u);
    const auto& listed = result.answers[1]["result"];
    EXPECT_EQ(listed["isError"], false);
    // A tool's result travels as JSON text inside a string member, so it has to be parsed a second
    // time before its members can be checked.
    EXPECT_EQ(json::parse(listed["content"][0]["text"].get<std::string>())[0]["id"], "default");
    EXPECT_EQ(listed["content"][0]["type"], "text");
    EXPECT_EQ(json::parse(result.answers[2]["result"]["content"][0]["text"].get<std::string>())["name"], "Sales");
    EXPECT_EQ(result.answers[3]["result"],
              json::parse(R"({"content":[{"text":"A project with this name already exists.","type":"text"}],"isError":true})"));
    // A tools/call without params is not a protocol error. It comes back as a tool result that
    // names an empty tool.
    EXPECT_EQ(result.answers[4]["result"]["content"][0]["text"], "Unknown tool “”.");

    struct stat info {};
    ASSERT_EQ(::stat(data().c_str(), &info), 0);
    // The mask 07777 also takes in the setuid, setgid and sticky bits, so the comparison demands
    // exactly this mode.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    for (const char* file : {"mcp.lock", "projects.json"}) {
        ASSERT_EQ(::stat((data() / file).c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
    }
}

TEST_F(McpServer, DatabaseToolsAndAHeldLockAreRefusedWithoutTouchingFiles) {
    // With no bridge to carry it, a database tool is refused as a failed tool result. The data
    // folder is not even created for it.
    auto result = run_initialized(call(1, "run_query", R"({"project":"default","connection":"x","sql":"select 1"})"));
    ASSERT_EQ(result.answers.size(), 1u);
    EXPECT_EQ(result.answers[0]["result"]["content"][0]["text"],
              "Database tools run only through the running Sorvel application. Open Sorvel and retry.");
    EXPECT_EQ(result.answers[0]["result"]["isError"], true);
    EXPECT_FALSE(std::filesystem::exists(data()));

    // mcp.lock held and its socket missing: by a running application, the
    // application is to blame; by another MCP server that never lets go, not.
    std::filesystem::create_directories(data());
    const struct {
        LockHolder holder;
        const char* sentence;
    } cases[] = {
        {LockHolder::application, "Sorvel is running but its project service is unreachable. Quit Sorvel and retry."},
        {LockHolder::mcp_server, "Another Sorvel MCP server kept the projects busy for more than 5 seconds. Retry."},
    };
    for (const auto& c : cases) {
        auto lock = open_lock_file(data());
        ASSERT_TRUE(lock);
        // A flock belongs to the open file, not to the path, so the server opening mcp.lock for
        // itself really conflicts with this lock.
        ASSERT_EQ(::flock(lock->get(), LOCK_EX), 0);
        // The holder recorded in the lock file is what decides between the two sentences, since
        // the lock looks the same in both cases.
        record_lock_holder(lock->get(), c.holder);
        result = run_initialized(call(1, "create_project", R"({"name":"X"})"));
        // The lock is held until the server process has ended, then let go so that the next case
        // can take it afresh.
        lock->reset();
        ASSERT_EQ(result.answers.size(), 1u);
        EXPECT_EQ(result.answers[0]["result"]["content"][0]["text"], c.sentence);
        EXPECT_FALSE(std::filesystem::exists(data() / "projects.json"));
    }
}

TEST_F(McpServer, AnOwnedDataFolderIsMadePrivate) {
    std::filesystem::create_directories(data());
    // Mode 0755 lets others read but not write. Such a folder is tightened and used, while the one
    // open for writing in the next test is refused.
    ASSERT_EQ(::chmod(data().c_str(), 0755), 0);
    const auto result = run_initialized(call(1, "list_projects", "{}"));
    ASSERT_EQ(result.answers.size(), 1u) << result.out << result.err;
    EXPECT_EQ(result.answers[0]["result"]["isError"], false);
    struct stat info {};
    ASSERT_EQ(::stat(data().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A folder another user owns, or one others can write to (also through a
// link), is refused with its name before anything is read or written.
TEST_F(McpServer, AFolderOfAnotherUserOrOpenToOthersIsRefused) {
    const auto folder = data().string();
    // Said on standard error, and to the client: the handshake and the
    // catalogue are served, and every tool call fails with the sentence.
    const auto refused = [&](const std::string& sentence) {
        const auto result = run_initialized(R"({"id":1,"method":"tools/list"})" "\n" +
                                            call(2, "create_project", R"({"name":"X"})") + call(3, "list_projects", "{}"));
        // The status is 1 even though the requests were answered, so whoever started the process
        // can also tell that it was refused.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, sentence + "\n");
        ASSERT_EQ(result.answers.size(), 3u) << result.out;
        EXPECT_EQ(result.answers[0]["result"]["tools"].size(), 10u);
        for (const auto& answer : {result.answers[1], result.answers[2]}) {
            EXPECT_EQ(answer["result"],
                      (json{{"content", json::array({json{{"text", sentence}, {"type", "text"}}})}, {"isError", true}}));
        }
        EXPECT_FALSE(std::filesystem::exists(data() / "projects.json"));
    };

    const auto shared = home / "shared";
    std::filesystem::create_directories(shared);
    // The mode is set explicitly because the umask would normally strip the write permission for
    // others from a new directory.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    std::filesystem::create_directories(data().parent_path());
    std::filesystem::create_directory_symlink(shared, data());
    refused("Other users can change the Sorvel data folder " + folder + " (a link to " + shared.string() +
            "). Check what it holds, make it private to you (chmod 700), then retry.");
    // A refused folder is left as it was found. Its permissions are not tightened on the user's
    // behalf.
    EXPECT_EQ(std::filesystem::status(shared).permissions(), std::filesystem::perms::all);

    // This removes the link itself and not the directory it points to.
    std::filesystem::remove(data());
    // The target was never created, so the link dangles. That is reported as missing, and the
    // message names both the link and its target.
    std::filesystem::create_directory_symlink(home / "unmounted", data());
    refused("The Sorvel data folder " + folder + " (a link to " + (home / "unmounted").string() + ") is missing.");

    auto user = sorvel::testing::unprivileged_user();
    // A folder of another owner needs a second user id. The skip comes after the two link cases,
    // so those are checked even where no such user is available.
    if (!user) GTEST_SKIP() << "the unprivileged-user test service is not running";
    std::filesystem::remove(data());
    std::filesystem::create_directory(data());
    ASSERT_EQ(::chmod(data().c_str(), 0700), 0);
    // The mode is already 0700, so ownership is the only thing left that can cause the refusal.
    ASSERT_EQ(::chown(data().c_str(), user->uid, user->gid), 0);
    refused("The Sorvel data folder " + folder + " belongs to another user. Sorvel keeps your projects only in a folder of your own.");
    struct stat info {};
    ASSERT_EQ(::stat(data().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user->uid);
}

// projects.json on a drive that is not mounted, then on one that is.
TEST_F(McpServer, ProjectsJsonThroughALink) {
    std::filesystem::create_directories(data());
    const auto drive = home / "drive";
    // A link may be made before its target exists, which stands for a drive that is not mounted.
    std::filesystem::create_symlink(drive / "projects.json", data() / "projects.json");
    auto result = run_initialized(call(1, "create_project", R"({"name":"X"})"));
    ASSERT_EQ(result.answers.size(), 1u) << result.out;
    EXPECT_EQ(result.answers[0]["result"]["isError"], true);
    EXPECT_EQ(result.answers[0]["result"]["content"][0]["text"],
              "The saved project workspace is a link to " + (drive / "projects.json").string() +
                  ", which is missing. Reconnect the drive or folder that holds it, or remove the link, then retry.");
    EXPECT_TRUE(std::filesystem::is_symlink(data() / "projects.json"));
    // The missing target folder must not be created: a workspace written there would lie where the
    // drive belongs. The link is kept for the same reason, so the projects are found again once
    // the drive returns.
    EXPECT_FALSE(std::filesystem::exists(drive));

    // The drive is back with the file.
    ASSERT_TRUE(workspace::write_workspace_file(drive / "projects.json", workspace::first_workspace({})));
    result = run_initialized(call(1, "list_projects", "{}") + call(2, "create_project", R"({"name":"Synced"})"));
    ASSERT_EQ(result.answers.size(), 2u) << result.out;
    EXPECT_EQ(result.answers[1]["result"]["isError"], false) << result.out;
    // Renaming a new file over the link would turn it into a plain file and leave the drive's copy
    // behind. The link must survive, and the new project must be in the file on the drive.
    EXPECT_TRUE(std::filesystem::is_symlink(data() / "projects.json"));
    std::ifstream file(drive / "projects.json");
    EXPECT_EQ(json::parse(file)["projects"][1]["name"], "Synced");
    // Both folders are searched for names beginning with .projects-, as a save must leave none of
    // them beside the link or beside its target.
    for (const auto& folder : {data(), drive}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".projects-")) << entry.path();
        }
    }
}

// A bridge peer on mcp.sock answering each connection with the next reply.
class BridgePeer {
public:
    // The socket is bound and listening before the constructor returns, so a server started
    // afterwards can connect at once, even if the thread has not reached accept yet.
    BridgePeer(const std::filesystem::path& folder, std::vector<std::string> replies) : replies_(std::move(replies)) {
        std::filesystem::create_directories(folder);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder / "mcp.sock").string();
        // The address was zero-filled, so copying at most one byte less than the array holds
        // leaves a terminating zero.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        thread_ = std::thread([this] {
            // One connection is accepted per reply, in order. The thread ends after the last
            // reply, so a test has to give exactly as many replies as the server will make
            // connections.
            for (const auto& reply : replies_) {
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) return;
                LineReader reader(connection);
                auto line = reader.read_request_line();
                // A failed read or an early end is recorded as an empty string, so the requests
                // keep the same indexes as the replies.
                requests_.push_back(line && *line ? **line : std::string());
                // The reply is sent byte for byte, which lets a test send broken JSON or leave out
                // the line feed.
                write_all(connection, reply);
                ::close(connection);
            }
        });
    }
    ~BridgePeer() {
        // Waits until the thread is done with the listener before closing it. If some replies were
        // never fetched, the thread is still in accept and this join keeps waiting.
        thread_.join();
        ::close(listener_);
    }
    // Call this after the server run. The join ends the thread that fills requests_, so the vector
    // no longer changes while the caller reads it.
    const std::vector<std::string>& requests() {
        thread_.join();
        // An idle thread takes the place of the joined one, because joining a thread twice throws.
        // The destructor, or a second call, then has something to join.
        thread_ = std::thread([] {});
        return requests_;
    }

private:
    std::vector<std::string> replies_;
    std::vector<std::string> requests_;
    int listener_ = -1;
    std::thread thread_;
};

TEST_F(McpServer, ToolCallsGoThroughTheBridgeWhenItAccepts) {
    // Four calls meet four replies: a null result, an error, a line that is not JSON, and a result
    // ended by closing the connection instead of by a line feed.
    BridgePeer peer(data(), {"{\"ok\":null}\n", "{\"error\":\"Nope.\"}\n", "not json\n", "{\"ok\":[1]}"});
    const auto result = run_initialized(call(1, "list_projects", "null") + call(2, "run_query", R"({"sql":"select 1"})") +
                            call(3, "get_project", "{}") + call(4, "save_tab", "{}"));
    ASSERT_EQ(result.answers.size(), 4u) << result.out;
    const auto text = [&](std::size_t i) { return result.answers[i]["result"]["content"][0]["text"]; };
    // This is the four-letter string "null", the JSON text of the bridge's result, and not a null
    // value.
    EXPECT_EQ(text(0), "null");
    EXPECT_EQ(result.answers[0]["result"]["isError"], false);
    EXPECT_EQ(text(1), "Nope.");
    EXPECT_EQ(result.answers[1]["result"]["isError"], true);
    EXPECT_EQ(text(2), "Sorvel did not answer. Retry.");
    EXPECT_EQ(text(3), "[1]");
    const auto& requests = peer.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The null arguments are forwarded as null and not replaced by an empty object, so the peer
    // sees what the client sent.
    EXPECT_EQ(requests[0], "{\"arguments\":null,\"tool\":\"list_projects\"}\n");
    EXPECT_EQ(requests[1], "{\"arguments\":{\"sql\":\"select 1\"},\"tool\":\"run_query\"}\n");
    // The bridge answered everything: nothing ran in this process.
    EXPECT_FALSE(std::filesystem::exists(data() / "projects.json"));
}

}  // namespace
}  // namespace sorvel::mcp
