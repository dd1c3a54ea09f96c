// The MCP server mode: framing, the four methods and the road of a tool call.
#include "mcp/server.hpp"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "common/text_rules.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/data_folder.hpp"
#include "mcp/project_tools.hpp"
#include "mcp/wire.hpp"
#include "model/json_text.hpp"

namespace sorvel::mcp {
namespace {

using model::Json;

// Offered only when initialize brings no protocolVersion string.
constexpr const char* default_protocol_version = "2025-06-18";
constexpr const char* server_name = "sorvel";
constexpr const char* server_version = "1.0.0";

constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;

// The client gives up on a tool call after this long; so does the server.
constexpr int bridge_receive_seconds = 180;
// Much shorter than the receive limit, because sending waits only for the application to take the
// bytes, while receiving waits for the tool to finish.
constexpr int bridge_send_seconds = 5;

// Stands for every failure after the connection is made, unless the reply carries its own error
// sentence.
constexpr const char* bridge_silent = "Sorvel did not answer. Retry.";
constexpr const char* project_service_unreachable =
    "Sorvel is running but its project service is unreachable. Quit Sorvel and retry.";

// Another `sorvel --mcp` holds mcp.lock only for one project tool, which takes
// milliseconds: waiting this long for it is cheap and lets two clients' servers share the workspace.
constexpr std::chrono::seconds server_lock_patience{5};
// With the patience of 5 seconds this allows about 250 tries at most.
constexpr std::chrono::milliseconds lock_retry_pause{20};
constexpr const char* other_server_busy =
    "Another Sorvel MCP server kept the projects busy for more than 5 seconds. Retry.";
constexpr const char* input_unreadable = "Standard input could not be read.";
constexpr const char* not_initialized = "Server not initialized";
constexpr const char* not_a_request = "Invalid Request";

// The id of a request as its answer writes it: a number or a string exactly
// as the request wrote it (an integer of any size keeps its digits), any
// other value in compact form; "null" when none could be read.
using IdText = std::string;

const IdText no_id = "null";

// The last top-level "id" member of a message that parsed as an object
// (the parsed value keeps the last of repeated names too).
IdText id_text(std::string_view line, const Json& id) {
    // Only numbers and strings are looked up again in the raw line; null, booleans, arrays and
    // objects are written from the parsed value. Each step of the second reading that fails falls
    // back to the parsed value as well.
    if (!id.is_number() && !id.is_string()) return compact_json(id);
    model::TextReader text(line);
    if (text.peek() != '{' || !text.enter()) return compact_json(id);
    text.eat();
    std::optional<std::string_view> written;
    bool first = true;
    while (text.next_member(first) > 0) {
        std::string_view key;
        if (!text.read_key(key) || !text.colon()) return compact_json(id);
        const bool is_id = key == "id";
        text.peek();
        const std::size_t start = text.index();
        if (!text.skip_value()) return compact_json(id);
        // No early exit here: a later "id" replaces an earlier one, so {"id":1,"id":2} gives 2,
        // the same member the parsed message holds.
        if (is_id) written = line.substr(start, text.index() - start);
    }
    return written ? std::string(*written) : compact_json(id);
}

// Members sorted by name: "error", "id", "jsonrpc", "result".
std::string error_answer(const IdText& id, int code, const char* message) {
    // The id is already JSON text and goes in as it stands; passing it through compact_json would
    // quote the number 7 into a string. The message does go through it, so its quotes are escaped.
    return "{\"error\":" + compact_json(Json{{"code", code}, {"message", message}}) + ",\"id\":" + id + ",\"jsonrpc\":\"2.0\"}";
}

// Takes the id as finished JSON text, like error_answer.
std::string result_answer(const IdText& id, const Json& result) {
    return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":" + compact_json(result) + "}";
}

// Echoes whatever version string the client asked for, without comparing it with the default.
Json initialize_result(const Json& params) {
    Json version = default_protocol_version;
    if (params.is_object()) {
        if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) version = *it;
    }
    return Json{{"capabilities", {{"tools", Json::object()}}},
                {"protocolVersion", std::move(version)},
                {"serverInfo", {{"name", server_name}, {"version", server_version}}}};
}

bool set_time_limit(int fd, int option, int seconds) {
    timeval limit{};
    limit.tv_sec = seconds;
    return ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

// Nothing when no application accepts on mcp.sock; otherwise the bridge's outcome.
std::optional<std::expected<Json, std::string>> call_bridge(const std::filesystem::path& data_directory,
                                                            const std::string& tool, const Json& arguments) {
    const std::string path = (data_directory / socket_file_name).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit together with its terminating zero, which the memcpy below copies too.
    // Where sun_path has 108 bytes, 107 is the longest path that passes; a longer one counts as no
    // application, and the tool runs in this process.
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return std::nullopt;
    int connected = 0;
    do {
        connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) return std::nullopt;

    // From here on a failure is an error and no longer nullopt. Nullopt sends run_tool on to
    // run_in_process, which could repeat a call the application has already carried out.
    const auto silent = std::unexpected(std::string(bridge_silent));
    // The limits count for each single read or send, not for the whole exchange. When the receive
    // limit runs out, read fails and LineReader reports a receive fault, which ends below as the
    // silent sentence.
    if (!set_time_limit(socket.get(), SO_RCVTIMEO, bridge_receive_seconds) ||
        !set_time_limit(socket.get(), SO_SNDTIMEO, bridge_send_seconds)) {
        return silent;
    }
    if (!write_all(socket.get(), bridge_request_line(tool, arguments))) return silent;
    LineReader reader(socket.get());
    auto line = reader.read_request_line();
    // The first test catches a failed read, the second a connection closed before a single byte of
    // reply.
    if (!line || !*line) return silent;
    Json reply;
    model::TextReader text(**line);
    if (!text.read_any(reply) || !text.finish() || !reply.is_object()) return silent;
    // The presence of "ok" decides, not its value, so {"ok":null} is a success with a null result.
    if (auto ok = reply.find("ok"); ok != reply.end()) return *ok;
    if (auto error = reply.find("error"); error != reply.end() && error->is_string()) {
        return std::unexpected(error->get<std::string>());
    }
    return silent;
}

// Takes mcp.lock without blocking, retrying while another MCP server holds
// it, up to the patience. The running application holds it for its whole
// run: then there is nothing to wait for.
std::expected<void, std::string> take_lock(int lock_file) {
    // A steady clock keeps the wait at its length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + server_lock_patience;
    for (;;) {
        if (::flock(lock_file, LOCK_EX | LOCK_NB) == 0) {
            // Recorded as soon as the lock is held, so that another server reading the holder
            // knows to keep trying instead of giving up at once.
            record_lock_holder(lock_file, LockHolder::mcp_server);
            return {};
        }
        // An interrupted call is treated like a busy lock and tried again; other errors would not
        // go away by waiting.
        if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(std::string(project_service_unreachable));
        if (read_lock_holder(lock_file) == LockHolder::application) {
            return std::unexpected(std::string(project_service_unreachable));
        }
        // Checked after the attempt, so the lock is tried at least once and once more after the
        // last pause.
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string(other_server_busy));
        std::this_thread::sleep_for(lock_retry_pause);
    }
}

// The order matters: database tools are refused before the disk is touched, the directory is
// prepared before the lock file is opened in it, and the lock object stays in scope until the
// project tool has finished.
std::expected<Json, std::string> run_in_process(const std::filesystem::path& data_directory, const std::string& tool,
                                                const Json& arguments) {
    if (is_database_tool(tool)) return std::unexpected(std::string(database_tools_need_application));
    if (auto prepared = prepare_data_directory(data_directory); !prepared) return std::unexpected(prepared.error());
    auto lock = open_lock_file(data_directory);
    if (!lock) return std::unexpected(lock.error());
    if (auto taken = take_lock(lock->get()); !taken) return std::unexpected(taken.error());
    auto answer = run_project_tool(data_directory, {}, tool, arguments);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->value);
}

// The bridge is tried first on every call, so an application started or quit between two calls is
// noticed. Only an empty optional leads to the in-process path; an error from the bridge is final.
std::expected<Json, std::string> run_tool(const McpDataDirectory& data_directory, const std::string& tool,
                                          const Json& arguments) {
    if (!data_directory) return std::unexpected(data_directory.error());
    if (auto bridged = call_bridge(*data_directory, tool, arguments)) return std::move(*bridged);
    return run_in_process(*data_directory, tool, arguments);
}

// A tool's failure becomes an ordinary result with isError true, not a JSON-RPC error. A silent
// bridge gives content with the text "Sorvel did not answer. Retry." A missing or non-string name
// goes on as an empty tool name, and missing arguments as null.
Json call_tool(McpDataDirectory& data_directory, const McpDataDirectoryFinder& find_again, const Json& params) {
    std::string tool;
    Json arguments;
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string()) tool = it->get<std::string>();
        if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
    }
    // The directory is held by reference, so one found here serves the later calls too. An empty
    // finder is skipped, since calling it would throw.
    if (!data_directory && find_again) data_directory = find_again();
    const auto outcome = run_tool(data_directory, tool, arguments);
    const bool failed = !outcome.has_value();
    // A successful value travels as JSON text inside the content item, not as nested JSON.
    const std::string text = failed ? outcome.error() : compact_json(*outcome);
    return Json{{"content", Json::array({Json{{"text", text}, {"type", "text"}}})}, {"isError", failed}};
}

// Before the server has answered initialize, only ping and initialize itself are served.
std::string answer_request(McpDataDirectory& data_directory, const McpDataDirectoryFinder& find_again,
                           const Json& message, const IdText& id, bool& initialized) {
    const auto params_member = message.find("params");
    const Json params = params_member == message.end() ? Json() : *params_member;
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return error_answer(id, method_not_found, "Method not found");
    const auto& name = method->get_ref<const std::string&>();
    if (name == "ping") return result_answer(id, Json::object());
    if (name == "initialize") {
        // Stays set for the rest of the run; a repeated initialize is simply answered again.
        initialized = true;
        return result_answer(id, initialize_result(params));
    }
    // Only these two names depend on initialize. An unknown method gets "Method not found" both
    // before and after it.
    const bool tool_method = name == "tools/list" || name == "tools/call";
    if (tool_method && !initialized) return error_answer(id, invalid_request, not_initialized);
    if (name == "tools/list") return result_answer(id, Json{{"tools", mcp_tool_catalogue()}});
    if (name == "tools/call") return result_answer(id, call_tool(data_directory, find_again, params));
    return error_answer(id, method_not_found, "Method not found");
}

// A notification: an object without "id" whose method is a string.
bool is_notification(const Json& message) {
    // Does not look for "id" itself; the caller has already handled messages that have one.
    const auto method = message.find("method");
    return method != message.end() && method->is_string();
}

// The line feed ends the message. compact_json escapes line feeds inside strings, so the message
// holds no other.
bool write_message(int fd, const std::string& message) { return write_all(fd, message + "\n"); }

}  // namespace

void run_mcp_server(McpDataDirectory data_directory, const McpDataDirectoryFinder& find_again, int input_fd,
                    int output_fd) {
    LineReader input(input_fd);
    bool initialized = false;
    for (;;) {
        auto line = input.read_request_line();
        // One answer, then the server stops. The rest of an over-long line is still in the stream,
        // and the next read would take it for a new message.
        if (!line) {
            const char* message = line.error().fault == LineFault::too_long  ? "Request exceeds size limit"
                                  : line.error().fault == LineFault::not_utf8 ? line_not_utf8
                                                                               : input_unreadable;
            write_message(output_fd, error_answer(no_id, invalid_request, message));
            return;
        }
        if (!*line) return;

        Json message;
        model::TextReader text(**line);
        std::string answer;
        if (!text.read_any(message) || !text.finish()) {
            // Blank lines fail to parse as well, and are passed over without an answer.
            if (text::is_blank(**line)) continue;
            answer = error_answer(no_id, parse_error, "Parse error");
        } else if (!message.is_object() || message.empty()) {
            // A batch too: protocol version 2025-06-18 has none.
            answer = error_answer(no_id, invalid_request, not_a_request);
        } else if (auto id = message.find("id"); id != message.end()) {
            // Any "id" makes the message a request, null included: {"id":null,"method":"ping"} is
            // answered with "id":null.
            answer = answer_request(data_directory, find_again, message, id_text(**line, *id), initialized);
        } else if (is_notification(message)) {
            // Notifications get no answer, whatever their method, and none of them sets
            // initialized.
            continue;
        } else {
            // An object with neither an "id" nor a string "method".
            answer = error_answer(no_id, invalid_request, not_a_request);
        }
        if (!write_message(output_fd, answer)) return;
    }
}

}  // namespace sorvel::mcp
