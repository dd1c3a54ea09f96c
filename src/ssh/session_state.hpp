#pragma once

// What the thread of one SSH session keeps (the session, its steps under way,
// its channels) and the requests other threads send it. Only the SSH code's
// own sources include this.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <libssh/libssh.h>

#include "platform/file_descriptor.hpp"
#include "ssh/channel_pump.hpp"
#include "ssh/session_thread.hpp"

namespace sorvel::ssh::detail {

using Clock = std::chrono::steady_clock;

inline constexpr const char* session_closed = "The SSH session closed.";

// libssh's text of the session's last failure, or the closed sentence.
std::string client_error(ssh_session session);

// A step that needs several turns of the session (non-blocking libssh calls
// answer "again" until the server has answered).
struct Step {
    virtual ~Step() = default;
    // True once finished and answered.
    virtual bool advance(SessionThread::State& state) = 0;
    virtual void fail(const std::string& text) = 0;
};

struct JoinRequest {
    std::uint64_t id = 0;
    platform::FileDescriptor socket;
    std::size_t buffer_bytes = 0;
    std::function<void()> on_end;
};
struct CloseRequest {
    std::uint64_t id = 0;
};
struct ReleaseRequest {};
using Request = std::variant<std::unique_ptr<Step>, JoinRequest, CloseRequest, ReleaseRequest>;

struct Channel {
    ssh_channel channel = nullptr;
    std::optional<ChannelPump> pump;
};

struct SessionThread::State {
    // Shared with other threads, under the mutex.
    std::mutex mutex;
    std::deque<Request> requests;
    bool finished = false;
    std::atomic<bool> closed{false};
    platform::FileDescriptor wake;

    // The thread's own.
    ssh_session session = nullptr;
    platform::FileDescriptor socket;
    ClientTiming timing;
    std::weak_ptr<SessionThread> handle;
    ssh_event events = nullptr;  // the session's socket once the handshake is done
    ssh_counter_struct received{};  // packets libssh has taken from the socket, wherever it read them
    bool handshake_done = false;
    bool handshake_failed = false;
    bool authenticated = false;
    std::vector<std::unique_ptr<Step>> steps;
    std::map<std::uint64_t, Channel> channels;
    std::uint64_t next_channel = 1;
    Clock::time_point last_heard;
    int unanswered = 0;

    // From any thread. False when the session has already ended.
    bool submit(Request request);
    void run();

private:
    bool configure();
    void take_requests(bool& released);
    bool advance_steps();
    bool service_pumps();
    void close(std::map<std::uint64_t, Channel>::iterator at, bool tell_server = true);
    void keepalive(Clock::time_point now, bool& ended);
    int poll_timeout(Clock::time_point now) const;
    void finish(const std::string& text, bool disconnect);
    void drain_until_closed();
    void refuse(Request& request, const std::string& text);
};

}  // namespace sorvel::ssh::detail
