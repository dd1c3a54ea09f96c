/*
 * Runs the credential broker as a child process for one request and returns its parsed response.
 * invoke_credentials_broker encodes the request, compares the installed file with the carried
 * copy, starts it, and then checks that the running process is that same file. Only after this
 * does exchange send the request through the pipe, so the order of these steps must stay. Once the
 * child runs, the error returns have to kill or wait for it first, or it would be left behind.
 */
#include "secret_sources/broker_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gio/gio.h>

#include "platform/child_process.hpp"
#include "platform/code_identity.hpp"
#include "secret_sources/broker_image.hpp"

namespace sorvel::secret_sources {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

constexpr const char* broker_not_matching = "The Sorvel credential broker does not match this signed build. Reinstall Sorvel.";

std::unexpected<std::string> failure(const char* sentence) { return std::unexpected(std::string(sentence)); }

// The installed broker, checked byte for byte against the carried copy.
struct VerifiedBroker {
    fs::path path;
    // Device and inode of the file whose bytes were compared; the running process is matched
    // against them later.
    platform::FileIdentity identity;
};

std::expected<VerifiedBroker, std::string> locate_broker() {
    const auto executable = platform::process_executable(::getpid());
    if (!executable) return failure("Cannot locate the installed Sorvel application.");
    const auto prefix = platform::application_prefix(*executable);
    if (!prefix) return failure("The credential broker requires the installed Sorvel application folder.");
    VerifiedBroker broker{platform::broker_path_in(*prefix), {}};

    const auto carried = broker_image();
    struct stat entry {};
    // lstat does not follow a symbolic link, so a link in the broker's place fails the regular
    // file test below.
    if (::lstat(broker.path.c_str(), &entry) != 0) {
        return failure("The signed Sorvel credential broker is missing. Reinstall Sorvel.");
    }
    // A wrong size already settles the answer without opening or reading the file.
    if (!S_ISREG(entry.st_mode) || static_cast<std::size_t>(entry.st_size) != carried.size()) {
        return failure(broker_not_matching);
    }
    // Non-blocking so that a path swapped for a FIFO since the lstat cannot
    // hang the open.
    UniqueFd file(::open(broker.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // Asks the open descriptor and not the path, which may name another file since the lstat. The
    // type, the bytes and the identity thus all belong to one file.
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0) return failure("Cannot verify the signed Sorvel credential broker.");
    if (!S_ISREG(opened.st_mode)) return failure(broker_not_matching);
    auto bytes = platform::read_capped(file.get(), carried.size());
    if (!bytes) return failure("Cannot verify the signed Sorvel credential broker.");
    if (*bytes != carried) return failure(broker_not_matching);
    broker.identity = {opened.st_dev, opened.st_ino};
    return broker;
}

// The broker runs with an empty environment except the session bus address,
// without which it cannot reach the Secret Service.
std::vector<std::string> broker_environment() {
    // An unset or empty address falls through to the bus socket in the runtime directory. That one
    // is used only if the directory is absolute and the entry is a socket; otherwise the
    // environment stays empty.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) {
        return {std::string("DBUS_SESSION_BUS_ADDRESS=") + bus};
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    const auto socket = fs::path(runtime) / "bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    // D-Bus addresses reserve characters such as the comma and semicolon, so the path must be
    // escaped. The result is allocated by GLib and freed below.
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string entry = std::string("DBUS_SESSION_BUS_ADDRESS=unix:path=") + escaped;
    g_free(escaped);
    return {entry};
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int ignored = 0;
    // A signal can interrupt the wait, and giving up then would leave a zombie. Other errors end
    // the loop.
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
}

// Polls the child until it exits or the deadline passes.
enum class Waited { exited, poll_failed, timed_out };

// The status is filled only for Waited::exited. After the other two results the child has not been
// reaped, and the caller must do it.
Waited wait_for_exit(pid_t pid, int& wait_status) {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
        if (done == pid) return Waited::exited;
        if (done < 0 && errno != EINTR) return Waited::poll_failed;
        // Tested after waitpid, so a child that has just exited counts as exited even when the
        // time is up.
        if (std::chrono::steady_clock::now() - started >= broker_deadline) return Waited::timed_out;
        std::this_thread::sleep_for(broker_poll_interval);
    }
}

// Writes the request and reads the response on two threads of their own
// while this thread polls the child; the child is reaped before answering.
BrokerResult exchange(platform::ChildProcess child, const std::string& request, BrokerOperation operation) {
    bool written = false;
    // Starts as true, so a response counts as read only once the reader has said so. These
    // variables are declared outside the block because the threads write to them until they are
    // joined at its end.
    bool reader_failed = true;
    std::string response;
    int wait_status = 0;
    auto waited = Waited::exited;
    {
        std::optional<std::jthread> writer;
        std::optional<std::jthread> reader;
        try {
            // The thread owns the write end and closes it when done, which gives the child its end
            // of input. Writing and reading at once keeps both sides from blocking on full pipes.
            writer.emplace([&written, input = std::move(child.input), &request]() mutable {
                written = platform::write_all(input.get(), request);
                input.reset();
            });
            reader.emplace([&response, &reader_failed, output = std::move(child.output)]() mutable {
                // An exception that left the thread function would end the whole program.
                try {
                    auto bytes = platform::read_capped(output.get(), maximum_wire);
                    reader_failed = !bytes;
                    if (bytes) response = std::move(*bytes);
                } catch (...) {
                    reader_failed = true;
                }
                output.reset();
            });
        } catch (const std::system_error&) {
            // Reached when a thread cannot be started. The child dies first, so that a writer
            // already running loses its peer and can be joined on the way out.
            kill_and_reap(child.pid);
            return failure("Cannot communicate with the signed Sorvel credential broker.");
        }
        waited = wait_for_exit(child.pid, wait_status);
        // Must happen inside the block: the joins at its end could otherwise wait on a child that
        // keeps its pipe ends open.
        if (waited != Waited::exited) kill_and_reap(child.pid);
    }  // both threads joined here
    if (waited == Waited::poll_failed) return failure("Cannot wait for the signed Sorvel credential broker.");
    if (waited == Waited::timed_out) {
        return failure("The keyring authorization request timed out. Retry and approve the system prompt.");
    }
    if (reader_failed) return failure("Cannot read the credential broker response.");
    if (response.size() > maximum_wire) {
        return failure("The credential broker response exceeds the secure storage limit.");
    }
    // A failed write matters only without a response, since the broker may answer before it has
    // read the whole request.
    if (response.empty() && !written) return failure("Cannot send the credential broker request.");
    auto parsed = parse_broker_response(response, operation);
    // Comes before the exit status so that a specific error wins over the general sentence. A good
    // response with exit code 1 is still refused.
    if (!parsed) return parsed;
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        return failure("The signed Sorvel credential broker exited unexpectedly.");
    }
    return parsed;
}

}  // namespace

BrokerResult invoke_credentials_broker(BrokerOperation operation, std::string_view service, std::string_view account,
                                       const std::optional<std::string>& data) {
    // The size limits are applied before a process is started.
    if (data && data->size() > maximum_envelope) {
        return failure("The credential envelope exceeds the secure storage limit.");
    }
    const auto request = encode_broker_request(operation, service, account, data);
    if (!request) return failure("Cannot encode the credential broker request.");
    if (request->size() > maximum_wire) return failure("The credential request exceeds the secure storage limit.");

    auto broker = locate_broker();
    if (!broker) return std::unexpected(broker.error());

    // The request is not among the arguments or the environment passed here; it goes through the
    // pipe once the process has been checked.
    auto child = platform::spawn_child(broker->path.string(), {broker->path.string()}, broker_environment());
    if (!child) return failure("Cannot start the signed Sorvel credential broker.");
    // posix_spawn never answers another id; checked because a wrong one
    // would be signalled below.
    const pid_t pid = child->pid;
    if (pid <= 0) return failure("Invalid credential broker process.");

    // The running process must be the file verified above, not whatever the
    // path names by now.
    const auto identity = broker_image_sha256();
    // Shared exit for refusals after the start: closes the child's input, then kills and reaps it,
    // so that no request has been sent.
    const auto refuse_running = [&](const char* sentence) {
        child->input.reset();
        kill_and_reap(pid);
        return failure(sentence);
    };
    if (!platform::is_sha256_hex(identity)) return refuse_running("Invalid embedded credential broker identity.");
    switch (platform::verify_running_executable(pid, broker->identity, identity)) {
        case platform::RunningCheck::ok: break;
        case platform::RunningCheck::unreadable: {
            // A broker that refuses this process as its parent exits at once, often before its image can be
            // read here: this process can tell what it refused without asking the unchecked child.
            if (const auto cause = platform::parent_refusal(::getpid());
                cause.kind != platform::ParentRefusal::Kind::none) {
                return refuse_running(parent_refused(cause).c_str());
            }
            return refuse_running("Cannot authenticate the running Sorvel credential broker.");
        }
        case platform::RunningCheck::mismatch:
            return refuse_running("The running Sorvel credential broker failed code signature validation.");
    }
    // Tested only now, but still through refuse_running, because the child is already alive.
    if (!child->input || !child->output) {
        return refuse_running("Cannot communicate with the signed Sorvel credential broker.");
    }
    return exchange(std::move(*child), *request, operation);
}

}  // namespace sorvel::secret_sources
