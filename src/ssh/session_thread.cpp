#include "ssh/session_thread.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/this_coro.hpp>
// ssh_send_keepalive is declared with the server functions.
#include <libssh/server.h>
#include <openssl/crypto.h>

#include "ssh/handoff.hpp"
#include "ssh/session_state.hpp"
#include "ssh/session_steps.hpp"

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
constexpr const char* keepalive_failed = "The SSH server stopped answering keepalives.";
// Turns of the steps and channels between two looks at the requests.
constexpr int max_turns = 16;
// Socket reads (of 4 KB) between two services of the channels.
constexpr int max_reads_per_wake = 64;
// How long a process that is exiting waits for its sessions to end: a
// disconnect's flush and drain, and a margin.
constexpr std::chrono::milliseconds exit_wait{2 * disconnect_flush_milliseconds + 1000};

// Every session thread not yet joined, so that an exiting process can end its
// sessions and join their threads before the TLS library they use is torn
// down. Never freed: a thread still blocked when the exit wait gives up keeps
// its entry.
struct RunningSessions {
    struct Entry {
        std::weak_ptr<SessionThread::State> state;
        std::thread thread;
        bool ended = false;
    };
    std::mutex mutex;
    std::condition_variable ended;
    std::list<Entry> threads;  // an entry stays where it is while its thread runs
};

RunningSessions& running_sessions() {
    static auto* sessions = new RunningSessions;
    return *sessions;
}

// Under the lock: the threads that have ended, out of the list, to be joined
// after it is let go.
std::vector<std::thread> take_ended(RunningSessions& sessions) {
    std::vector<std::thread> ended;
    for (auto at = sessions.threads.begin(); at != sessions.threads.end();) {
        if (at->ended) {
            ended.push_back(std::move(at->thread));
            at = sessions.threads.erase(at);
        } else {
            ++at;
        }
    }
    return ended;
}

// At exit, the sessions still open are released, and every session thread is
// given the time of its disconnect and joined.
void end_sessions_at_exit() {
    auto& sessions = running_sessions();
    std::vector<std::shared_ptr<SessionThread::State>> live;
    {
        std::lock_guard lock(sessions.mutex);
        for (auto& entry : sessions.threads) {
            if (auto state = entry.state.lock()) live.push_back(std::move(state));
        }
    }
    for (auto& state : live) state->submit(ReleaseRequest{});
    live.clear();
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(sessions.mutex);
        sessions.ended.wait_for(lock, exit_wait, [&] {
            return std::ranges::all_of(sessions.threads, [](const auto& entry) { return entry.ended; });
        });
        ended = take_ended(sessions);
    }
    for (auto& thread : ended) thread.join();
}

// The exit wait must run before OpenSSL's own exit handler, which frees what
// the sessions' disconnects use. Exit handlers run in the reverse order of
// their registration, and libssh sets OpenSSL up only on a session's thread,
// after the session has started: OpenSSL registers its handler here first.
void register_exit_wait() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        std::atexit(end_sessions_at_exit);
    });
}

}  // namespace

std::string client_error(ssh_session session) {
    const char* text = session ? ssh_get_error(session) : nullptr;
    return text && *text ? std::string(text) : std::string(session_closed);
}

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
    ssh_set_counters(session, nullptr, &received);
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
        // Turn until nothing moves and no packet came in during the turn (one
        // channel's read can bring another's data or a step's answer, already
        // passed by in this turn), a bounded number of times so requests are
        // taken while a channel streams.
        int turns = 0;
        while (turns < max_turns) {
            const auto packets = received.in_packets;
            const bool moved = advance_steps() | service_pumps();
            if (!moved && received.in_packets == packets) break;
            ++turns;
        }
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
            if (channel.pump) watched.push_back({channel.pump->local.get(), pump_poll_events(*channel.pump), 0});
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
            at->second.pump.emplace(
                make_channel_pump(std::move(join->socket), join->buffer_bytes, std::move(join->on_end)));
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
        const auto turn = pump_bytes(at->second.channel, *at->second.pump);
        moved |= turn.moved;
        if (turn.alive) {
            ++at;
        } else {
            auto next = std::next(at);
            close(at);
            at = next;
        }
    }
    return moved;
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
    register_exit_wait();
    // libssh takes a poll interrupted by a signal for a broken session: the
    // session's thread takes no signals (a child program ending sends the
    // process SIGCHLD, which the desktop libraries catch). It inherits the mask.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigdelset(&all, fault);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    auto& sessions = running_sessions();
    std::vector<std::thread> ended;
    std::exception_ptr failed;
    {
        std::lock_guard lock(sessions.mutex);
        ended = take_ended(sessions);
        auto& entry = sessions.threads.emplace_back();
        entry.state = state;
        try {
            entry.thread = std::thread([state, &entry, &sessions] {
                ::pthread_setname_np(::pthread_self(), "ssh-session");
                state->run();
                std::lock_guard ending(sessions.mutex);
                entry.ended = true;
                sessions.ended.notify_all();
            });
        } catch (...) {
            sessions.threads.pop_back();
            failed = std::current_exception();
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Threads of sessions that have ended are done but for their own exit.
    for (auto& thread : ended) thread.join();
    if (failed) std::rethrow_exception(failed);
    return handle;
}

bool SessionThread::closed() const { return state_->closed.load(); }

asio::awaitable<HandshakeOutcome> SessionThread::handshake() {
    Handoff<HandshakeOutcome> answer;
    state_->submit(handshake_step(answer));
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
    state_->submit(channel_step(answer, std::move(host), port));
    auto outcome = co_await answer.receive();
    co_return outcome ? std::move(*outcome) : ChannelOutcome{{}, session_closed};
}

void SessionThread::join_channel(std::uint64_t id, platform::FileDescriptor socket, std::size_t buffer_bytes,
                                 std::function<void()> on_end) {
    state_->submit(JoinRequest{id, std::move(socket), buffer_bytes, std::move(on_end)});
}

void SessionThread::close_channel(std::uint64_t id) { state_->submit(CloseRequest{id}); }

void SessionThread::submit_work(std::function<void(bool run)> work) {
    state_->submit(work_step(std::move(work)));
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
