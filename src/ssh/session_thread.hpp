#pragma once

// The thread that owns one SSH session. libssh sessions are not thread-safe,
// so everything done with a session (handshake, authentication, channels and
// the bytes they carry, keepalives, the disconnect) happens on its thread;
// other threads send it requests and await the answers.
//
// Channels joined to a local socket are pumped here too: the thread moves
// bytes between the socket and the channel without another hop.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "platform/file_descriptor.hpp"
#include "ssh/handoff.hpp"
#include "ssh/ssh_key.hpp"

namespace sorvel::ssh::detail {

struct ClientTiming {
    std::chrono::milliseconds keepalive_interval{30'000};
    int keepalive_limit = 3;  // unanswered keepalives before the session ends
};

// A failure's text is the SSH client's own, empty when there was none.
struct HandshakeOutcome {
    Key host_key;
    std::string error;
};

enum class AuthResult { accepted, refused, failed };
struct AuthOutcome {
    AuthResult result = AuthResult::failed;
    std::string error;
};

class SessionThread;

// A channel the session confirmed. Until it is joined to a socket, dropping
// it closes the channel.
class OpenedChannel {
public:
    OpenedChannel() = default;
    OpenedChannel(std::weak_ptr<SessionThread> session, std::uint64_t id) : session_(std::move(session)), id_(id) {}
    OpenedChannel(OpenedChannel&& other) noexcept;
    OpenedChannel& operator=(OpenedChannel&& other) noexcept;
    ~OpenedChannel();

    explicit operator bool() const { return id_ != 0; }
    // The socket's bytes go out on the channel and the channel's come back on
    // it; the session owns the socket from now on and closes both when either
    // side has ended. on_end runs on the session's thread.
    void join(platform::FileDescriptor socket, std::size_t buffer_bytes, std::function<void()> on_end = {});

private:
    std::weak_ptr<SessionThread> session_;
    std::uint64_t id_ = 0;
};

struct ChannelOutcome {
    OpenedChannel channel;
    std::string error;
};

class SessionThread : public std::enable_shared_from_this<SessionThread> {
public:
    // Starts the thread on a connected TCP socket.
    static std::shared_ptr<SessionThread> start(platform::FileDescriptor socket, ClientTiming timing = {});

    // Each answer arrives on the awaiting coroutine's executor. A waiter that
    // stops waiting leaves the step to finish on the thread; what it produced
    // is then dropped (a channel is closed).
    asio::awaitable<HandshakeOutcome> handshake();
    asio::awaitable<AuthOutcome> authenticate_password(std::string user, std::string password);
    asio::awaitable<AuthOutcome> authenticate_key(std::string user, Key key);
    // The agent end is handed over with the first agent attempt of a session.
    asio::awaitable<AuthOutcome> authenticate_agent(std::string user, platform::FileDescriptor agent_end);
    asio::awaitable<ChannelOutcome> open_channel(std::string host, std::uint16_t port);

    // Runs blocking work of the login (reading known_hosts, loading a key) on
    // the session's thread, off the runtime's workers. Nothing when it threw
    // or the session had ended.
    template <class F>
    asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_here(F work) {
        using T = std::invoke_result_t<F&>;
        Handoff<std::optional<T>> answer;
        submit_work([answer, work = std::move(work)](bool run) mutable {
            std::optional<T> result;
            if (run) {
                try {
                    result.emplace(work());
                } catch (...) {
                }
            }
            answer.deliver(std::move(result));
        });
        auto received = co_await answer.receive();
        if (!received) co_return std::nullopt;
        co_return std::move(*received);
    }

    // True once the session has ended from either side.
    bool closed() const;

    struct State;
    explicit SessionThread(std::shared_ptr<State> state);
    // Releasing the last handle ends the session: a disconnect (reason 11,
    // "Connection closed") when the handshake was done, given at most 2
    // seconds to be written; then the thread ends. Nobody waits for it but an
    // exiting process, which ends its sessions and joins their threads first.
    ~SessionThread();
    SessionThread(const SessionThread&) = delete;
    SessionThread& operator=(const SessionThread&) = delete;

private:
    friend class OpenedChannel;
    void join_channel(std::uint64_t id, platform::FileDescriptor socket, std::size_t buffer_bytes,
                      std::function<void()> on_end);
    void close_channel(std::uint64_t id);
    // The work gets true to run, false when the session has ended first.
    void submit_work(std::function<void(bool run)> work);

    std::shared_ptr<State> state_;
};

}  // namespace sorvel::ssh::detail
