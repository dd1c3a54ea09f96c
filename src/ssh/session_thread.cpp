#include "ssh/session_thread.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <asio/this_coro.hpp>
// ssh_send_keepalive is declared with the server functions.
#include <libssh/server.h>

#include "ssh/handoff.hpp"

namespace sorvel::ssh::detail {
namespace {

// The client's offer, closest to the preferred lists that libssh 0.10 can
// speak (it has neither ML-KEM nor the group 15 and 17 exchanges).
constexpr const char* key_exchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
constexpr const char* host_key_types =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr const char* ciphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* macs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr const char* compression = "none,zlib,zlib@openssh.com";
// RSA client keys may still sign with SHA-1 for a server that announces no
// SHA-2 signatures.
constexpr const char* public_key_types = host_key_types;
constexpr std::uint64_t rekey_bytes = 1ULL << 30;
constexpr std::uint32_t rekey_seconds = 3600;  // libssh takes seconds here
constexpr int disconnect_flush_milliseconds = 2000;
constexpr const char* disconnect_description = "Connection closed";
constexpr const char* originator_address = "127.0.0.1";
constexpr int originator_port = 0;
constexpr const char* session_closed = "The SSH session closed.";
constexpr const char* keepalive_failed = "The SSH server stopped answering keepalives.";
// Turns of the steps and channels between two looks at the requests.
constexpr int max_turns = 16;
// Socket reads (of 4 KB) between two services of the channels.
constexpr int max_reads_per_wake = 64;
// How long a process that is exiting waits for its sessions' disconnects.
constexpr std::chrono::seconds exit_wait{3};

using Clock = std::chrono::steady_clock;

std::string client_error(ssh_session session) {
    const char* text = session ? ssh_get_error(session) : nullptr;
    return text && *text ? std::string(text) : std::string(session_closed);
}

// Every session thread still running, so an exiting process can let their
// disconnects finish before the SSH library is torn down. Never freed: a
// thread may still leave it after the exit wait gave up.
struct RunningSessions {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::weak_ptr<SessionThread::State>> states;
    std::size_t running = 0;
};

RunningSessions& running_sessions() {
    static auto* sessions = new RunningSessions;
    return *sessions;
}

struct Pump {
    platform::FileDescriptor local;
    std::vector<char> outgoing;  // local socket -> channel
    std::size_t outgoing_at = 0, outgoing_end = 0;
    std::vector<char> incoming;  // channel -> local socket
    std::size_t incoming_at = 0, incoming_end = 0;
    bool local_ended = false;   // the socket reached its end; the channel got EOF
    bool remote_ended = false;  // the channel reached its end; the socket's writing half is shut
    std::function<void()> on_end;
};

struct Channel {
    ssh_channel channel = nullptr;
    std::optional<Pump> pump;
};

}  // namespace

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
    bool service(Channel& channel);
    void close(std::map<std::uint64_t, Channel>::iterator at, bool tell_server = true);
    void keepalive(Clock::time_point now, bool& ended);
    int poll_timeout(Clock::time_point now) const;
    void finish(const std::string& text, bool disconnect);
    void drain_until_closed();
    void refuse(Request& request, const std::string& text);
};

namespace {

// At exit, the sessions still open are released and their disconnects given
// a moment. Registered with the first session, so that it runs before the TLS
// library's own exit handler, which the SSH library's use registered earlier.
void wait_for_sessions_at_exit() {
    auto& sessions = running_sessions();
    std::vector<std::shared_ptr<SessionThread::State>> live;
    {
        std::lock_guard lock(sessions.mutex);
        for (auto& entry : sessions.states) {
            if (auto state = entry.lock()) live.push_back(std::move(state));
        }
    }
    for (auto& state : live) state->submit(ReleaseRequest{});
    live.clear();
    std::unique_lock lock(sessions.mutex);
    sessions.ended.wait_for(lock, exit_wait, [&] { return sessions.running == 0; });
}

void session_started(std::weak_ptr<SessionThread::State> state) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(wait_for_sessions_at_exit); });
    auto& sessions = running_sessions();
    std::lock_guard lock(sessions.mutex);
    std::erase_if(sessions.states, [](const auto& entry) { return entry.expired(); });
    sessions.states.push_back(std::move(state));
    ++sessions.running;
}

void session_ended() {
    auto& sessions = running_sessions();
    std::lock_guard lock(sessions.mutex);
    --sessions.running;
    sessions.ended.notify_all();
}

template <class T>
class Answered : public Step {
public:
    explicit Answered(Handoff<T> answer) : answer_(std::move(answer)) {}

protected:
    void answer(T value) {
        if (answered_) return;
        answered_ = true;
        answer_.deliver(std::move(value));
    }
    bool answered_ = false;

private:
    Handoff<T> answer_;
};

class HandshakeStep final : public Answered<HandshakeOutcome> {
public:
    using Answered::Answered;
    bool advance(SessionThread::State& state) override {
        const int rc = ssh_connect(state.session);
        if (rc == SSH_AGAIN) return false;
        HandshakeOutcome outcome;
        if (rc == SSH_OK) {
            ssh_key key = nullptr;
            if (ssh_get_server_publickey(state.session, &key) == SSH_OK && key) {
                outcome.host_key.reset(key);
                state.handshake_done = true;
                // From now on libssh reads whatever the server sends, also when no step or channel asks.
                state.events = ssh_event_new();
                if (!state.events || ssh_event_add_session(state.events, state.session) != SSH_OK) {
                    state.handshake_failed = true;
                }
            } else {
                outcome.error = client_error(state.session);
                state.handshake_failed = true;
            }
        } else {
            outcome.error = client_error(state.session);
            state.handshake_failed = true;
        }
        answer(std::move(outcome));
        return true;
    }
    void fail(const std::string& text) override { answer(HandshakeOutcome{{}, text}); }
};

template <class Call>
class AuthStep final : public Answered<AuthOutcome> {
public:
    AuthStep(Handoff<AuthOutcome> answer, Call call) : Answered(std::move(answer)), call_(std::move(call)) {}
    bool advance(SessionThread::State& state) override {
        const int rc = call_(state.session);
        if (rc == SSH_AUTH_AGAIN) return false;
        AuthOutcome outcome;
        if (rc == SSH_AUTH_SUCCESS) {
            outcome.result = AuthResult::accepted;
            state.authenticated = true;
            state.last_heard = Clock::now();
        } else if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
            outcome.result = AuthResult::refused;
        } else {
            outcome.error = client_error(state.session);
        }
        answer(std::move(outcome));
        return true;
    }
    void fail(const std::string& text) override { answer(AuthOutcome{AuthResult::failed, text}); }

private:
    Call call_;
};

template <class Call>
std::unique_ptr<Step> auth_step(Handoff<AuthOutcome> answer, Call call) {
    return std::make_unique<AuthStep<Call>>(std::move(answer), std::move(call));
}

class ChannelStep final : public Answered<ChannelOutcome> {
public:
    ChannelStep(Handoff<ChannelOutcome> answer, std::string host, std::uint16_t port)
        : Answered(std::move(answer)), host_(std::move(host)), port_(port) {}
    ~ChannelStep() override {
        if (channel_) ssh_channel_free(channel_);
    }
    bool advance(SessionThread::State& state) override {
        if (!channel_) channel_ = ssh_channel_new(state.session);
        if (!channel_) {
            fail(client_error(state.session));
            return true;
        }
        const int rc = ssh_channel_open_forward(channel_, host_.c_str(), port_, originator_address, originator_port);
        if (rc == SSH_AGAIN) return false;
        if (rc != SSH_OK) {
            fail(client_error(state.session));
            return true;
        }
        const std::uint64_t id = state.next_channel++;
        state.channels.emplace(id, Channel{std::exchange(channel_, nullptr), std::nullopt});
        answer(ChannelOutcome{OpenedChannel(state.handle, id), {}});
        return true;
    }
    void fail(const std::string& text) override { answer(ChannelOutcome{{}, text}); }

private:
    std::string host_;
    std::uint16_t port_;
    ssh_channel channel_ = nullptr;
};

class WorkStep final : public Step {
public:
    explicit WorkStep(std::function<void(bool)> work) : work_(std::move(work)) {}
    bool advance(SessionThread::State&) override {
        finish(true);
        return true;
    }
    void fail(const std::string&) override { finish(false); }

private:
    void finish(bool run) {
        if (auto work = std::exchange(work_, nullptr)) work(run);
    }
    std::function<void(bool)> work_;
};

// libssh writes every packet as it is made (a window adjust right after data,
// for one), and with Nagle's algorithm the second small write waits for the
// peer's delayed acknowledgement: tens of milliseconds per exchange.
void send_without_delay(int socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails harmlessly on a Unix socket
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

bool SessionThread::State::submit(Request request) {
    {
        std::lock_guard lock(mutex);
        if (!finished) {
            requests.push_back(std::move(request));
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
            return true;
        }
    }
    refuse(request, session_closed);
    return false;
}

void SessionThread::State::refuse(Request& request, const std::string& text) {
    if (auto* step = std::get_if<std::unique_ptr<Step>>(&request)) {
        (*step)->fail(text);
    } else if (auto* join = std::get_if<JoinRequest>(&request)) {
        join->socket.reset();
        if (join->on_end) join->on_end();
    }
}

bool SessionThread::State::configure() {
    session = ssh_new();
    if (!session) return false;
    const int process_config = 0;
    const int fd = socket.get();
    bool ok = ssh_options_set(session, SSH_OPTIONS_FD, &fd) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_KEY_EXCHANGE, key_exchange) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, host_key_types) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, ciphers) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, ciphers) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_HMAC_C_S, macs) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_HMAC_S_C, macs) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_COMPRESSION_C_S, compression) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_COMPRESSION_S_C, compression) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, public_key_types) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK;
    if (!ok) return false;
    ssh_set_blocking(session, 0);
    send_without_delay(socket.get());
    return true;
}

void SessionThread::State::run() {
    if (!configure()) {
        finish("The SSH client could not be set up.", false);
        return;
    }
    while (true) {
        bool released = false;
        take_requests(released);
        if (released) {
            finish(session_closed, true);
            return;
        }
        // Turn until nothing moves (one channel's read can bring another's
        // data or a step's answer), a bounded number of times so requests are
        // taken while a channel streams.
        int turns = 0;
        while (turns < max_turns && (advance_steps() | service_pumps())) ++turns;
        if (handshake_failed) {
            finish(session_closed, false);
            return;
        }
        if (handshake_done && (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
            finish(client_error(session), false);
            return;
        }
        bool ended = false;
        keepalive(Clock::now(), ended);
        if (ended) {
            finish(keepalive_failed, false);
            return;
        }

        std::vector<pollfd> watched;
        watched.push_back({wake.get(), POLLIN, 0});
        // Before the handshake, only a step reads the socket.
        const bool read_session = handshake_done || !steps.empty();
        short session_events = read_session ? POLLIN : 0;
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) session_events |= POLLOUT;
        watched.push_back({socket.get(), session_events, 0});
        for (auto& [id, channel] : channels) {
            if (!channel.pump) continue;
            auto& pump = *channel.pump;
            short wanted = 0;
            if (!pump.local_ended && pump.outgoing_at == pump.outgoing_end) wanted |= POLLIN;
            if (pump.incoming_at != pump.incoming_end) wanted |= POLLOUT;
            watched.push_back({pump.local.get(), wanted, 0});
        }
        const int timeout = turns == max_turns ? 0 : poll_timeout(Clock::now());
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            finish(session_closed, false);
            return;
        }
        if (watched[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto drained = ::read(wake.get(), &count, sizeof count);
        }
        if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            last_heard = Clock::now();
            unanswered = 0;
        }
        // libssh reads the socket 4 KB at a time: take what is there now
        // (within bounds) before the channels are served.
        if (watched[1].revents != 0 && events) {
            for (int reads = 0; reads < max_reads_per_wake && ssh_event_dopoll(events, 0) == SSH_OK; ++reads) {
            }
        }
    }
}

void SessionThread::State::take_requests(bool& released) {
    std::deque<Request> taken;
    {
        std::lock_guard lock(mutex);
        taken.swap(requests);
    }
    for (auto& request : taken) {
        if (auto* step = std::get_if<std::unique_ptr<Step>>(&request)) {
            steps.push_back(std::move(*step));
        } else if (auto* join = std::get_if<JoinRequest>(&request)) {
            auto at = channels.find(join->id);
            if (at == channels.end() || at->second.pump) {
                refuse(request, session_closed);
                continue;
            }
            ::fcntl(join->socket.get(), F_SETFL, ::fcntl(join->socket.get(), F_GETFL) | O_NONBLOCK);
            send_without_delay(join->socket.get());
            Pump pump;
            pump.local = std::move(join->socket);
            pump.outgoing.resize(join->buffer_bytes);
            pump.incoming.resize(join->buffer_bytes);
            pump.on_end = std::move(join->on_end);
            at->second.pump.emplace(std::move(pump));
        } else if (auto* closing = std::get_if<CloseRequest>(&request)) {
            if (auto at = channels.find(closing->id); at != channels.end()) close(at);
        } else {
            released = true;
        }
    }
}

bool SessionThread::State::advance_steps() {
    bool moved = false;
    for (auto at = steps.begin(); at != steps.end();) {
        if ((*at)->advance(*this)) {
            at = steps.erase(at);
            moved = true;
        } else {
            ++at;
        }
    }
    return moved;
}

bool SessionThread::State::service_pumps() {
    bool moved = false;
    for (auto at = channels.begin(); at != channels.end();) {
        if (!at->second.pump) {
            ++at;
            continue;
        }
        auto& pump = *at->second.pump;
        const auto before = std::tuple(pump.outgoing_at, pump.outgoing_end, pump.incoming_at, pump.incoming_end,
                                       pump.local_ended, pump.remote_ended);
        const bool alive = service(at->second);
        moved |= before != std::tuple(pump.outgoing_at, pump.outgoing_end, pump.incoming_at, pump.incoming_end,
                                      pump.local_ended, pump.remote_ended);
        if (alive) {
            ++at;
        } else {
            auto next = std::next(at);
            close(at);
            at = next;
            moved = true;
        }
    }
    return moved;
}

// Moves what can move without waiting; false once the pair has ended.
bool SessionThread::State::service(Channel& entry) {
    auto& pump = *entry.pump;
    ssh_channel channel = entry.channel;
    const int local = pump.local.get();
    while (!pump.remote_ended) {
        if (pump.incoming_at == pump.incoming_end) {
            const int count = ssh_channel_read_nonblocking(channel, pump.incoming.data(),
                                                           static_cast<std::uint32_t>(pump.incoming.size()), 0);
            if (count == SSH_EOF) {
                pump.remote_ended = true;
                ::shutdown(local, SHUT_WR);
                break;
            }
            if (count < 0) return false;
            if (count == 0) break;
            pump.incoming_at = 0;
            pump.incoming_end = static_cast<std::size_t>(count);
        }
        const ssize_t sent = ::send(local, pump.incoming.data() + pump.incoming_at,
                                    pump.incoming_end - pump.incoming_at, MSG_NOSIGNAL);
        if (sent < 0) {
            if (would_block(errno)) break;
            return false;
        }
        pump.incoming_at += static_cast<std::size_t>(sent);
    }
    while (!pump.local_ended) {
        if (pump.outgoing_at == pump.outgoing_end) {
            const ssize_t count = ::recv(local, pump.outgoing.data(), pump.outgoing.size(), 0);
            if (count == 0) {
                pump.local_ended = true;
                ssh_channel_send_eof(channel);
                break;
            }
            if (count < 0) {
                if (would_block(errno)) break;
                return false;
            }
            pump.outgoing_at = 0;
            pump.outgoing_end = static_cast<std::size_t>(count);
        }
        if (ssh_channel_window_size(channel) == 0) break;
        const int written = ssh_channel_write(channel, pump.outgoing.data() + pump.outgoing_at,
                                              static_cast<std::uint32_t>(pump.outgoing_end - pump.outgoing_at));
        if (written < 0) return false;
        if (written == 0) break;
        pump.outgoing_at += static_cast<std::size_t>(written);
    }
    return !(pump.local_ended && pump.remote_ended);
}

void SessionThread::State::close(std::map<std::uint64_t, Channel>::iterator at, bool tell_server) {
    auto entry = std::move(at->second);
    channels.erase(at);
    if (entry.channel) {
        if (tell_server) ssh_channel_close(entry.channel);
        ssh_channel_free(entry.channel);
    }
    if (entry.pump) {
        entry.pump->local.reset();
        if (entry.pump->on_end) entry.pump->on_end();
    }
}

// After an interval without a byte from the server a keepalive goes out; once
// more intervals than the limit have passed in silence, the session has ended.
void SessionThread::State::keepalive(Clock::time_point now, bool& ended) {
    if (!authenticated) return;
    if (now < last_heard + timing.keepalive_interval * (unanswered + 1)) return;
    ++unanswered;
    if (unanswered > timing.keepalive_limit) {
        ended = true;
        return;
    }
    ssh_send_keepalive(session);
}

int SessionThread::State::poll_timeout(Clock::time_point now) const {
    if (!authenticated) return -1;
    const auto due = last_heard + timing.keepalive_interval * (unanswered + 1);
    if (due <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void SessionThread::State::finish(const std::string& text, bool disconnect) {
    std::deque<Request> left;
    {
        std::lock_guard lock(mutex);
        finished = true;
        left.swap(requests);
    }
    const bool alive = session && handshake_done && !(ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR));
    closed.store(true);
    for (auto& request : left) refuse(request, text);
    for (auto& step : steps) step->fail(text);
    steps.clear();
    // Before the disconnect, which frees whatever channels libssh still holds.
    while (!channels.empty()) close(channels.begin(), alive);
    if (session) {
        if (disconnect && alive) {
            // libssh writes the disconnect message at once only when its last
            // look at the socket found it writable (and no write came after),
            // and never later: flush, let it look until it did, then disconnect.
            const auto until = Clock::now() + std::chrono::milliseconds(disconnect_flush_milliseconds);
            while (Clock::now() < until) {
                const auto remaining = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
                ssh_blocking_flush(session, remaining);
                if (!events || !(ssh_get_poll_flags(session) & SSH_WRITE_PENDING)) break;
                ssh_event_dopoll(events, remaining);
            }
            ssh_session_set_disconnect_message(session, disconnect_description);
            ssh_disconnect(session);
        } else {
            ssh_silent_disconnect(session);
        }
    }
    if (events) {
        ssh_event_remove_session(events, session);
        ssh_event_free(events);
        events = nullptr;
    }
    if (session) {
        ssh_free(session);
        session = nullptr;
    }
    if (disconnect && alive) drain_until_closed();
    socket.reset();  // libssh never closes a socket it was given
}

// Closing a socket with unread bytes resets the connection, and a reset can
// overtake the disconnect message at the server: half-close, then read until
// the server has closed its side too (or the disconnect's time is up).
void SessionThread::State::drain_until_closed() {
    ::shutdown(socket.get(), SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(disconnect_flush_milliseconds);
    std::array<char, 16384> discarded{};
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        pollfd watched{socket.get(), POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left)) <= 0) return;
        const ssize_t count = ::recv(socket.get(), discarded.data(), discarded.size(), MSG_DONTWAIT);
        if (count == 0 || (count < 0 && !would_block(errno))) return;
    }
}

SessionThread::SessionThread(std::shared_ptr<State> state) : state_(std::move(state)) {}

SessionThread::~SessionThread() { state_->submit(ReleaseRequest{}); }

std::shared_ptr<SessionThread> SessionThread::start(platform::FileDescriptor socket, ClientTiming timing) {
    auto state = std::make_shared<State>();
    state->wake = platform::FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    state->socket = std::move(socket);
    state->timing = timing;
    auto handle = std::make_shared<SessionThread>(state);
    state->handle = handle;
    session_started(state);
    // libssh takes a poll interrupted by a signal for a broken session: the
    // session's thread takes no signals (a child program ending sends the
    // process SIGCHLD, which the desktop libraries catch). It inherits the mask.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigdelset(&all, fault);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread([state] {
        ::pthread_setname_np(::pthread_self(), "ssh-session");
        state->run();
        session_ended();
    }).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return handle;
}

bool SessionThread::closed() const { return state_->closed.load(); }

asio::awaitable<HandshakeOutcome> SessionThread::handshake() {
    Handoff<HandshakeOutcome> answer;
    state_->submit(std::make_unique<HandshakeStep>(answer));
    auto outcome = co_await answer.receive();
    co_return outcome ? std::move(*outcome) : HandshakeOutcome{{}, session_closed};
}

asio::awaitable<AuthOutcome> SessionThread::authenticate_password(std::string user, std::string password) {
    Handoff<AuthOutcome> answer;
    state_->submit(auth_step(answer, [user = std::move(user), password = std::move(password)](ssh_session session) {
        return ssh_userauth_password(session, user.c_str(), password.c_str());
    }));
    auto outcome = co_await answer.receive();
    co_return outcome ? std::move(*outcome) : AuthOutcome{AuthResult::failed, session_closed};
}

asio::awaitable<AuthOutcome> SessionThread::authenticate_key(std::string user, Key key) {
    Handoff<AuthOutcome> answer;
    auto shared = std::make_shared<Key>(std::move(key));
    state_->submit(auth_step(answer, [user = std::move(user), shared](ssh_session session) {
        return ssh_userauth_publickey(session, user.c_str(), shared->get());
    }));
    auto outcome = co_await answer.receive();
    co_return outcome ? std::move(*outcome) : AuthOutcome{AuthResult::failed, session_closed};
}

asio::awaitable<AuthOutcome> SessionThread::authenticate_agent(std::string user, platform::FileDescriptor agent_end) {
    Handoff<AuthOutcome> answer;
    auto end = std::make_shared<platform::FileDescriptor>(std::move(agent_end));
    state_->submit(auth_step(answer, [user = std::move(user), end](ssh_session session) {
        // libssh keeps (and closes) its copy of the agent socket for the rest of the session.
        if (*end) {
            const int copy = ::dup(end->get());
            if (copy >= 0 && ssh_set_agent_socket(session, copy) != SSH_OK) ::close(copy);
            end->reset();
        }
        return ssh_userauth_agent(session, user.c_str());
    }));
    auto outcome = co_await answer.receive();
    co_return outcome ? std::move(*outcome) : AuthOutcome{AuthResult::failed, session_closed};
}

asio::awaitable<ChannelOutcome> SessionThread::open_channel(std::string host, std::uint16_t port) {
    Handoff<ChannelOutcome> answer;
    state_->submit(std::make_unique<ChannelStep>(answer, std::move(host), port));
    auto outcome = co_await answer.receive();
    co_return outcome ? std::move(*outcome) : ChannelOutcome{{}, session_closed};
}

void SessionThread::join_channel(std::uint64_t id, platform::FileDescriptor socket, std::size_t buffer_bytes,
                                 std::function<void()> on_end) {
    state_->submit(JoinRequest{id, std::move(socket), buffer_bytes, std::move(on_end)});
}

void SessionThread::close_channel(std::uint64_t id) { state_->submit(CloseRequest{id}); }

void SessionThread::submit_work(std::function<void(bool run)> work) {
    state_->submit(std::make_unique<WorkStep>(std::move(work)));
}

OpenedChannel::OpenedChannel(OpenedChannel&& other) noexcept
    : session_(std::move(other.session_)), id_(std::exchange(other.id_, 0)) {}

OpenedChannel& OpenedChannel::operator=(OpenedChannel&& other) noexcept {
    if (this != &other) {
        if (id_ != 0) {
            if (auto session = session_.lock()) session->close_channel(id_);
        }
        session_ = std::move(other.session_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

OpenedChannel::~OpenedChannel() {
    if (id_ == 0) return;
    if (auto session = session_.lock()) session->close_channel(id_);
}

void OpenedChannel::join(platform::FileDescriptor socket, std::size_t buffer_bytes, std::function<void()> on_end) {
    const auto id = std::exchange(id_, 0);
    auto session = session_.lock();
    if (id == 0 || !session) {
        socket.reset();
        if (on_end) on_end();
        return;
    }
    session->join_channel(id, std::move(socket), buffer_bytes, std::move(on_end));
}

}  // namespace sorvel::ssh::detail
