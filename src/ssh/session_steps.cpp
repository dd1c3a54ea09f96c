/*
 * Turns requests from other threads into steps that the session's thread advances until they are
 * done. A step that returns false stays in the session's list and is tried again on a later turn;
 * true removes it. Outcomes travel back through a handoff, while flags, the event object and new
 * channels go straight into the shared session state, which steers the thread's loop. If the
 * session ends first, fail takes the place of advance, and for a request refused after the end it
 * runs on the submitting thread.
 */
#include "ssh/session_steps.hpp"

#include <utility>

namespace sorvel::ssh::detail {
namespace {

constexpr const char* originator_address = "127.0.0.1";
constexpr int originator_port = 0;

template <class T>
class Answered : public Step {
public:
    explicit Answered(Handoff<T> answer) : answer_(std::move(answer)) {}

protected:
    void answer(T value) {
        // The first answer wins; a later one is dropped, so the handoff is delivered to at most
        // once.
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
        // The session is non-blocking, so this means the exchange is still under way: the same
        // call continues it next turn.
        if (rc == SSH_AGAIN) return false;
        HandshakeOutcome outcome;
        if (rc == SSH_OK) {
            ssh_key key = nullptr;
            if (ssh_get_server_publickey(state.session, &key) == SSH_OK && key) {
                // libssh gives the caller ownership of this key, and the outcome carries it to the
                // waiter.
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

class AuthStep final : public Answered<AuthOutcome> {
public:
    AuthStep(Handoff<AuthOutcome> answer, std::function<int(ssh_session)> call)
        : Answered(std::move(answer)), call_(std::move(call)) {}
    bool advance(SessionThread::State& state) override {
        const int rc = call_(state.session);
        if (rc == SSH_AUTH_AGAIN) return false;
        AuthOutcome outcome;
        if (rc == SSH_AUTH_SUCCESS) {
            outcome.result = AuthResult::accepted;
            state.authenticated = true;
            // Keepalives start once authenticated is set, and silence counts from here: with a 30
            // s interval and unanswered at 0, the first is due 30 s from now unless bytes arrive
            // sooner.
            state.last_heard = Clock::now();
        } else if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
            // A partial success also counts as refused: the server wants a further method, so the
            // session is not yet authenticated.
            outcome.result = AuthResult::refused;
        } else {
            outcome.error = client_error(state.session);
        }
        answer(std::move(outcome));
        return true;
    }
    void fail(const std::string& text) override { answer(AuthOutcome{AuthResult::failed, text}); }

private:
    // Runs again each turn while it returns SSH_AUTH_AGAIN, so one-time work inside it needs its
    // own guard.
    std::function<int(ssh_session)> call_;
};

class ChannelStep final : public Answered<ChannelOutcome> {
public:
    ChannelStep(Handoff<ChannelOutcome> answer, std::string host, std::uint16_t port)
        : Answered(std::move(answer)), host_(std::move(host)), port_(port) {}
    ~ChannelStep() override {
        // Covers a step dropped before the server confirmed. finish() clears the steps before it
        // frees the session this channel belongs to.
        if (channel_) ssh_channel_free(channel_);
    }
    bool advance(SessionThread::State& state) override {
        // Made once and kept across turns, since a pending open must continue on the same channel.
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
        // OpenedChannel reads id 0 as empty, so next_channel must not hand out 0.
        const std::uint64_t id = state.next_channel++;
        // The map owns the channel from here, and the null left behind keeps the destructor from
        // freeing it. The entry must exist before the answer, or a quick join or close would not
        // find its id.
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
        // Blocks the whole session while it runs: no channel is pumped and no keepalive goes out.
        finish(true);
        return true;
    }
    void fail(const std::string&) override { finish(false); }

private:
    void finish(bool run) {
        // Emptied before the call, so the work runs at most once, with either true or false.
        if (auto work = std::exchange(work_, nullptr)) work(run);
    }
    std::function<void(bool)> work_;
};

}  // namespace

std::unique_ptr<Step> handshake_step(Handoff<HandshakeOutcome> answer) {
    return std::make_unique<HandshakeStep>(std::move(answer));
}

std::unique_ptr<Step> auth_step(Handoff<AuthOutcome> answer, std::function<int(ssh_session)> call) {
    return std::make_unique<AuthStep>(std::move(answer), std::move(call));
}

std::unique_ptr<Step> channel_step(Handoff<ChannelOutcome> answer, std::string host, std::uint16_t port) {
    return std::make_unique<ChannelStep>(std::move(answer), std::move(host), port);
}

std::unique_ptr<Step> work_step(std::function<void(bool run)> work) {
    return std::make_unique<WorkStep>(std::move(work));
}

}  // namespace sorvel::ssh::detail
