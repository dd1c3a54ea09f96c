#pragma once

// Quit and update coordination: every open window is asked to save and agree
// before the application exits or installs an update. The record lives under
// the coordination lock of ProjectWindows; that lock is held only for the
// record's short transitions, never while events are sent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "coordination/coordination_record.hpp"
#include "coordination/scope.hpp"
#include "updates/status.hpp"

namespace sorvel::coordination {

using command::EventTarget;
using command::ReplyJson;
using command::fail;

inline constexpr std::chrono::seconds coordination_timeout{30};
inline constexpr const char* installation_canceled =
    "Installation canceled. Finish open operations, commit or roll back transactions, then try Restart and Install "
    "again.";

// Main thread (it reads the open windows). Sends "workspace-quit" or
// "workspace-update" with {requestId}; the caller starts the timer.
std::expected<std::uint64_t, std::string> start_coordination(Scope scope, CoordinationKind kind);

// Cancels the request 30 seconds from now unless it has ended by then.
void spawn_coordination_timeout(Scope scope, std::uint64_t request_id, CoordinationKind kind);

// Acts on a recorded answer; called without the coordination lock.
void finish_coordination(Scope scope, CoordinationResult result);

void emit_update_status(Scope scope, const updates::UpdateStatus& status);

// Records an update failure in Updates, publishes it and answers the text.
std::string fail_update(Scope scope, std::string text, bool downloaded_usable);

// Command `quit_ready`: the calling window's answer to a request.
asio::awaitable<command::CommandOutcome> quit_ready(command::CommandContext& context, Scope scope, bool saved, std::optional<std::uint64_t> request_id);

}  // namespace sorvel::coordination
