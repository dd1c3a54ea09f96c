// The bridge socket server and the handling of one bridge request.
#include "mcp/bridge.hpp"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "common/deadline.hpp"
#include "common/sentence_with.hpp"
#include "mcp/data_folder.hpp"
#include "mcp/database_tools.hpp"
#include "mcp/project_tools.hpp"
#include "mcp/wire.hpp"
#include "model/json_text.hpp"
#include "secret_sources/credential_store.hpp"
#include "workspace/store.hpp"

namespace sorvel::mcp {
namespace {

using model::Json;
using Outcome = std::expected<Json, std::string>;

constexpr std::chrono::milliseconds accept_retry_pause{100};

static_assert(request_line_deadline == std::chrono::seconds(10), "request_line_late quotes the deadline");

// Both limits share one mutex and one condition variable. The listener waits for `open` to fall
// and request threads wait for `serving` to fall, so a release must use notify_all: notify_one
// could wake a waiter whose own condition still does not hold.
struct ConnectionSlots {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t open = 0;     // accepted and not yet closed
    std::size_t serving = 0;  // running a request
};

// Held while one complete request runs.
class ServingSlot {
public:
    // Blocks until fewer than eight requests run. With 20 complete requests at once, eight proceed
    // and twelve wait here while their patience for the workspace lock runs down.
    explicit ServingSlot(ConnectionSlots& slots) : slots_(slots) {
        std::unique_lock lock(slots_.mutex);
        slots_.changed.wait(lock, [&] { return slots_.serving < max_bridge_connections; });
        ++slots_.serving;
    }
    ~ServingSlot() {
        {
            std::lock_guard lock(slots_.mutex);
            --slots_.serving;
        }
        slots_.changed.notify_all();
    }
    ServingSlot(const ServingSlot&) = delete;
    ServingSlot& operator=(const ServingSlot&) = delete;

private:
    // Only a reference: the thread that runs the request keeps the slots alive through its own
    // shared pointer.
    ConnectionSlots& slots_;
};

// The limit applies to a single socket call, not to the whole exchange. A peer sending one byte
// every 4 seconds never reaches the 5-second limit, which is why the request line has a deadline
// of its own.
bool set_time_limit(int fd, int option, int seconds) {
    timeval limit{};
    limit.tv_sec = seconds;
    return ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

// Only this user's processes are served: the folder and socket modes keep
// others out, and the peer's credentials are checked as well.
bool peer_is_this_user(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    // The kernel reports the peer's effective user id as it was at connect time, so it is compared
    // with the effective id here.
    return peer.uid == ::geteuid();
}

// Blocks the calling thread until the lock is won or the patience is used up; nullopt means the
// request must not run. Time spent waiting for a serving slot counts, so a request that waited 50
// s there has 120 s left. Call it from a connection thread: blocking the runtime's own thread
// could keep the coroutine from finishing.
std::optional<AsyncMutex::Guard> wait_for_workspace(const McpBridgeContext& context,
                                                    std::chrono::steady_clock::time_point arrived) {
    const auto left = arrived + bridge_lock_patience - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
    return asio::co_spawn(context.runtime.io(), with_deadline(context.windows.workspace.lock(), left),
                          asio::use_future)
        .get();
}

std::filesystem::path projects_path(const McpBridgeContext& context) { return context.data_directory / "projects.json"; }
std::filesystem::path connections_path(const McpBridgeContext& context) {
    return context.data_directory / "connections.json";
}

// Project and connection are looked up under the workspace lock, which is released before the
// credentials are loaded and the query runs, so a slow database does not hold up other work on the
// workspace.
Outcome run_database_steps(const McpBridgeContext& context, const std::string& tool, const Json& arguments,
                           std::chrono::steady_clock::time_point arrived) {
    std::string project_id;
    model::ImportedSource source;
    {
        auto guard = wait_for_workspace(context, arrived);
        if (!guard) return std::unexpected(std::string(bridge_busy));
        auto state = workspace::load_workspace_state(projects_path(context), connections_path(context));
        if (!state) return std::unexpected(state.error());
        auto reference = string_argument(arguments, "project");
        if (!reference) return std::unexpected(reference.error());
        auto project = find_project(state->projects, *reference);
        if (!project) return std::unexpected(project.error());
        const auto& found = state->projects[*project];
        auto connection_reference = string_argument(arguments, "connection");
        if (!connection_reference) return std::unexpected(connection_reference.error());
        auto connection = find_connection(found.profiles, *connection_reference);
        if (!connection) return std::unexpected(connection.error());
        // Copied, because the loaded state and the reference into it end with this block.
        source = found.profiles[*connection];
        // Tested on every request and before the credentials are loaded, so a connection that is
        // not shared never gets as far as the credential store.
        if (!source.config.mcp_access) {
            return std::unexpected(text::sentence_with(
                "“{}” is not shared with MCP clients. In Sorvel, open Data Sources and enable “Allow MCP clients to "
                "read this database” for it.",
                source.config.name));
        }
        project_id = found.id;
    }
    auto secrets = secret_sources::load_stored_credentials(context.identifier, project_id, source.id, source.config);
    if (!secrets) return std::unexpected(secrets.error());
    model::ConnectionConfig config = std::move(source.config);
    config.password = secrets->password;
    // SSH secrets are used only when the connection has SSH settings to hold them; otherwise they
    // are dropped.
    if (config.ssh) {
        config.ssh->password = secrets->ssh_password;
        config.ssh->passphrase = secrets->ssh_passphrase;
    }
    return asio::co_spawn(context.runtime.io(), run_database_tool(tool, arguments, std::move(config)),
                          asio::use_future)
        .get();
}

// Unlike the database path, this keeps the workspace lock until it returns, because a project tool
// may change the stored files. The workspace lock is taken first and the registry second; code
// that needs both must keep that order, or two threads can block each other.
Outcome run_project_steps(const McpBridgeContext& context, const std::string& tool, const Json& arguments,
                          std::chrono::steady_clock::time_point arrived) {
    auto guard = wait_for_workspace(context, arrived);
    if (!guard) return std::unexpected(std::string(bridge_busy));
    std::expected<ProjectToolAnswer, std::string> answer = std::unexpected(std::string(project_windows_unavailable));
    {
        // Held while the tool runs, so the set of open projects collected below cannot go out of
        // date before the tool relies on it.
        auto registry = context.windows.registry.lock();
        if (!registry) return std::unexpected(std::string(project_windows_unavailable));
        OpenProjects open;
        for (const auto& [label, window] : **registry) {
            // A window with an empty project id has no project open and adds nothing to the set.
            if (!window.project_id.empty()) open.insert(window.project_id);
        }
        answer = run_project_tool(context.data_directory, open, tool, arguments);
    }
    if (!answer) return std::unexpected(answer.error());
    // Sent after the registry lock is released, so whatever the event sets off does not run into
    // that lock held by this thread.
    if (answer->changed) context.events.emit(command::EventTarget::all(), "projects-changed", nullptr);
    return std::move(answer->value);
}

Outcome run_request(const McpBridgeContext& context, const std::string& line, ConnectionSlots& slots) {
    Json request;
    model::TextReader text(line);
    // Text that does not parse becomes null. Like a request without a string "tool", it goes on
    // with an empty tool name instead of being refused here, and the chosen path has to answer for
    // it.
    if (!text.read_any(request) || !text.finish()) request = nullptr;
    std::string tool;
    Json arguments;
    if (request.is_object()) {
        if (auto it = request.find("tool"); it != request.end() && it->is_string()) tool = it->get<std::string>();
        if (auto it = request.find("arguments"); it != request.end()) arguments = *it;
    }
    // The patience for the workspace lock counts from here: the client's own wait has begun.
    const auto arrived = std::chrono::steady_clock::now();
    // Freed when this function returns, before the reply is written, so a peer that reads its
    // answer slowly does not occupy a serving slot.
    ServingSlot slot(slots);
    return is_database_tool(tool) ? run_database_steps(context, tool, arguments, arrived)
                                  : run_project_steps(context, tool, arguments, arrived);
}

// Reads one request line by its deadline, runs it in a serving slot, writes
// one reply. Fails only when the time limits cannot be set or the reply
// cannot be written.
std::expected<void, std::string> handle_bridge_request(int connection, const McpBridgeContext& context,
                                                       ConnectionSlots& slots,
                                                       std::chrono::steady_clock::time_point accepted) {
    if (!set_time_limit(connection, SO_RCVTIMEO, bridge_io_seconds) ||
        !set_time_limit(connection, SO_SNDTIMEO, bridge_io_seconds)) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    // The deadline counts from the accept, so a thread that starts late does not give its peer
    // extra time.
    LineReader reader(connection, accepted + request_line_deadline);
    const auto line = reader.read_request_line();
    Outcome outcome;
    // Three cases are told apart: a failed read, a read that ended without a request, and a line
    // to run. The first two are also answered, so the peer learns why nothing ran.
    if (!line) {
        outcome = std::unexpected(line.error().fault == LineFault::late ? std::string(request_line_late) : line.error().text);
    } else if (!*line) {
        outcome = std::unexpected(std::string(empty_request));
    } else {
        outcome = run_request(context, **line, slots);
    }
    if (!write_all(connection, bridge_reply_line(outcome))) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

// Runs on a detached thread. The shared pointers are taken by value so that the context and the
// slots live until this thread is done with them.
void serve_connection(platform::FileDescriptor connection, std::shared_ptr<const McpBridgeContext> context,
                      std::shared_ptr<ConnectionSlots> slots, std::chrono::steady_clock::time_point accepted) {
    (void)handle_bridge_request(connection.get(), *context, *slots, accepted);
    // Closed before the count drops; otherwise the listener could let in a replacement while this
    // descriptor is still in use.
    connection.reset();
    {
        std::lock_guard lock(slots->mutex);
        --slots->open;
    }
    slots->changed.notify_all();
}

void accept_mcp_connections(int listener, const std::shared_ptr<const McpBridgeContext>& context) {
    auto slots = std::make_shared<ConnectionSlots>();
    for (;;) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        platform::FileDescriptor connection(
            ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC));
        if (!connection) {
            // Out of descriptors or memory: pause instead of spinning.
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(accept_retry_pause);
            continue;
        }
        // An address size of 0 carries no family to test; such a connection still has to pass the
        // credential check below.
        if (size > 0 && address.ss_family != AF_UNIX) continue;
        if (!peer_is_this_user(connection.get())) continue;
        {
            std::unique_lock lock(slots->mutex);
            // With 32 connections open, the 33rd has already been accepted and waits here, while
            // later ones stay in the kernel's backlog until one closes.
            slots->changed.wait(lock, [&] { return slots->open < max_open_bridge_connections; });
            ++slots->open;
        }
        // Taken after the wait for a free place, so that wait does not use up the peer's 10
        // seconds.
        const auto accepted = std::chrono::steady_clock::now();
        std::thread(serve_connection, std::move(connection), context, slots, accepted).detach();
    }
}

}  // namespace

// The order matters: the lock must be held before the old socket file is removed, or a second
// application would delete the socket of the one still running.
void serve_mcp_socket(std::shared_ptr<const McpBridgeContext> context) {
    const auto& directory = context->data_directory;
    if (!prepare_data_directory(directory) || ::chmod(directory.c_str(), 0700) != 0) return;
    auto lock = open_lock_file(directory);
    if (!lock) return;
    int locked = 0;
    do {
        // Waits without a time limit while another process holds the lock, which is one reason
        // this function has its own thread. A signal only restarts the wait.
        locked = ::flock(lock->get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return;
    record_lock_holder(lock->get(), LockHolder::application);
    // Never closed: the lock marks the running application until the process exits.
    (void)lock->release();

    // A socket file left behind by an earlier process would make bind fail, so it is removed
    // first.
    const std::string path = (directory / socket_file_name).string();
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well: with the 108 bytes Linux provides, a path of 107
    // characters is accepted and one of 108 is refused.
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    platform::FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return;
    // The socket gets its 0600 mode only after bind has created it; until then the folder's 0700
    // mode keeps other ordinary users out.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0 || ::chmod(path.c_str(), 0600) != 0) {
        return;
    }
    accept_mcp_connections(listener.get(), context);
}

// The thread shares ownership of the context, but the runtime, events and windows inside it are
// plain references and must outlive the thread.
void start_mcp_bridge(std::shared_ptr<const McpBridgeContext> context) {
    std::thread(serve_mcp_socket, std::move(context)).detach();
}

}  // namespace sorvel::mcp
