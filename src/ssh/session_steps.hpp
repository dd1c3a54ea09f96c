#pragma once

// The steps other threads ask of a session: the handshake, one authentication
// attempt, opening a channel, and blocking work of the login. Each answers
// through its handoff, also when the session ends first.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ssh/handoff.hpp"
#include "ssh/session_state.hpp"

namespace sorvel::ssh::detail {

std::unique_ptr<Step> handshake_step(Handoff<HandshakeOutcome> answer);
// One libssh authentication call, repeated until it answers.
std::unique_ptr<Step> auth_step(Handoff<AuthOutcome> answer, std::function<int(ssh_session)> call);
std::unique_ptr<Step> channel_step(Handoff<ChannelOutcome> answer, std::string host, std::uint16_t port);
// The work gets true to run, false when the session has ended first.
std::unique_ptr<Step> work_step(std::function<void(bool run)> work);

}  // namespace sorvel::ssh::detail
