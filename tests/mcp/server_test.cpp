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

#include "mcp/wire.hpp"
#include "support/temp_dir.hpp"

namespace sorvel::mcp {
namespace {

using nlohmann::json;

struct ServerRun {
    int status = -1;
    std::vector<json> answers;
    std::string out;
};

class McpServer : public ::testing::Test {
protected:
    sorvel::testing::TempDir home;

    std::filesystem::path data() const { return home / ".local/share/local.sorvel.postgres"; }

    // Runs `sorvel --mcp` with the bytes on standard input; answers its output lines.
    ServerRun run(const std::string& input) const {
        const auto in_path = home / "stdin";
        const auto out_path = home / "stdout";
        {
            std::ofstream in(in_path, std::ios::binary);
            in << input;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            const int in = ::open(in_path.c_str(), O_RDONLY);
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            const std::string home_variable = "HOME=" + home.path().string();
            char* argv[] = {const_cast<char*>(SORVEL_EXECUTABLE), const_cast<char*>("--mcp"), nullptr};
            char* envp[] = {const_cast<char*>(home_variable.c_str()), nullptr};
            ::execve(SORVEL_EXECUTABLE, argv, envp);
            std::_Exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ServerRun result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream out(out_path, std::ios::binary);
        result.out.assign(std::istreambuf_iterator<char>(out), {});
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) result.answers.push_back(json::parse(line));
        return result;
    }

    static std::string call(int id, const std::string& tool, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
               tool + R"(","arguments":)" + arguments + "}}\n";
    }
};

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
    const auto result = run(
        "x\n"
        "\n  \t\n"
        "[1,2]\n"
        "{}\n"
        "{\"method\":\"tools/call\",\"params\":{\"name\":\"create_project\",\"arguments\":{\"name\":\"N\"}}}\n"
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
    EXPECT_EQ(result.answers[2], error("s", -32601, "Method not found"));
    EXPECT_EQ(result.answers[3], json::parse(R"({"id":null,"jsonrpc":"2.0","result":{}})"));
    EXPECT_EQ(result.answers[4]["id"], json::parse(R"({"k":1})"));
    EXPECT_EQ(result.answers[4]["result"],
              json::parse(R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
                          R"("serverInfo":{"name":"sorvel","version":"1.0.0"}})"));
    EXPECT_EQ(result.answers[5]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(result.answers[6]["result"]["protocolVersion"], "");
    // The notification ran nothing.
    EXPECT_FALSE(std::filesystem::exists(data() / "projects.json"));
}

TEST_F(McpServer, OverlongAndNonUtf8LinesEndTheServer) {
    const std::string ping = "{\"id\":1,\"method\":\"ping\"}";
    const std::string exact = ping + std::string(max_line_bytes - ping.size() - 1, ' ') + "\n";
    const std::string over = ping + std::string(max_line_bytes - ping.size(), ' ') + "\n";
    auto result = run(exact + over + ping + "\n");
    ASSERT_EQ(result.answers.size(), 2u);
    EXPECT_EQ(result.answers[0]["id"], 1);
    EXPECT_EQ(result.answers[1], error(nullptr, -32600, "Request exceeds size limit"));
    EXPECT_EQ(result.status, 0);

    result = run("\xff\n" + ping + "\n");
    ASSERT_EQ(result.answers.size(), 1u);
    EXPECT_EQ(result.answers[0], error(nullptr, -32600, "Request must be UTF-8."));
    EXPECT_EQ(result.status, 0);
}

TEST_F(McpServer, ToolsRunInProcessWithOwnerOnlyFiles) {
    const auto result = run(R"({"id":1,"method":"tools/list"})"
                            "\n" +
                            call(2, "list_projects", "{}") + call(3, "create_project", R"({"name":" Sales "})") +
                            call(4, "create_project", R"({"name":"sales"})") +
                            "{\"id\":5,\"method\":\"tools/call\"}\n");
    ASSERT_EQ(result.answers.size(), 5u) << result.out;
    EXPECT_EQ(result.answers[0]["result"]["tools"].size(), 10u);
    const auto& listed = result.answers[1]["result"];
    EXPECT_EQ(listed["isError"], false);
    EXPECT_EQ(json::parse(listed["content"][0]["text"].get<std::string>())[0]["id"], "default");
    EXPECT_EQ(listed["content"][0]["type"], "text");
    EXPECT_EQ(json::parse(result.answers[2]["result"]["content"][0]["text"].get<std::string>())["name"], "Sales");
    EXPECT_EQ(result.answers[3]["result"],
              json::parse(R"({"content":[{"text":"A project with this name already exists.","type":"text"}],"isError":true})"));
    EXPECT_EQ(result.answers[4]["result"]["content"][0]["text"], "Unknown tool “”.");

    struct stat info {};
    ASSERT_EQ(::stat(data().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    for (const char* file : {"mcp.lock", "projects.json"}) {
        ASSERT_EQ(::stat((data() / file).c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
    }
}

TEST_F(McpServer, DatabaseToolsAndAHeldLockAreRefusedWithoutTouchingFiles) {
    auto result = run(call(1, "run_query", R"({"project":"default","connection":"x","sql":"select 1"})"));
    ASSERT_EQ(result.answers.size(), 1u);
    EXPECT_EQ(result.answers[0]["result"]["content"][0]["text"],
              "Database tools run only through the running Sorvel application. Open Sorvel and retry.");
    EXPECT_EQ(result.answers[0]["result"]["isError"], true);
    EXPECT_FALSE(std::filesystem::exists(data()));

    // A running application holds mcp.lock; its socket is missing.
    std::filesystem::create_directories(data());
    const int lock = ::open((data() / "mcp.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    result = run(call(1, "create_project", R"({"name":"X"})"));
    ::close(lock);
    ASSERT_EQ(result.answers.size(), 1u);
    EXPECT_EQ(result.answers[0]["result"]["content"][0]["text"],
              "Sorvel is running but its project service is unreachable. Quit Sorvel and retry.");
    EXPECT_FALSE(std::filesystem::exists(data() / "projects.json"));
}

// A bridge peer on mcp.sock answering each connection with the next reply.
class BridgePeer {
public:
    BridgePeer(const std::filesystem::path& folder, std::vector<std::string> replies) : replies_(std::move(replies)) {
        std::filesystem::create_directories(folder);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder / "mcp.sock").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        thread_ = std::thread([this] {
            for (const auto& reply : replies_) {
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) return;
                LineReader reader(connection);
                auto line = reader.read_request_line();
                requests_.push_back(line && *line ? **line : std::string());
                write_all(connection, reply);
                ::close(connection);
            }
        });
    }
    ~BridgePeer() {
        thread_.join();
        ::close(listener_);
    }
    const std::vector<std::string>& requests() {
        thread_.join();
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
    BridgePeer peer(data(), {"{\"ok\":null}\n", "{\"error\":\"Nope.\"}\n", "not json\n", "{\"ok\":[1]}"});
    const auto result = run(call(1, "list_projects", "null") + call(2, "run_query", R"({"sql":"select 1"})") +
                            call(3, "get_project", "{}") + call(4, "save_tab", "{}"));
    ASSERT_EQ(result.answers.size(), 4u) << result.out;
    const auto text = [&](std::size_t i) { return result.answers[i]["result"]["content"][0]["text"]; };
    EXPECT_EQ(text(0), "null");
    EXPECT_EQ(result.answers[0]["result"]["isError"], false);
    EXPECT_EQ(text(1), "Nope.");
    EXPECT_EQ(result.answers[1]["result"]["isError"], true);
    EXPECT_EQ(text(2), "Sorvel did not answer. Retry.");
    EXPECT_EQ(text(3), "[1]");
    const auto& requests = peer.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "{\"arguments\":null,\"tool\":\"list_projects\"}\n");
    EXPECT_EQ(requests[1], "{\"arguments\":{\"sql\":\"select 1\"},\"tool\":\"run_query\"}\n");
    // The bridge answered everything: nothing ran in this process.
    EXPECT_FALSE(std::filesystem::exists(data() / "projects.json"));
}

}  // namespace
}  // namespace sorvel::mcp
