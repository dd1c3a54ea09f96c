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

#include "app/application.hpp"
#include "app/coordination_record.hpp"
#include "updates/status.hpp"

namespace sorvel::app {

inline constexpr std::chrono::seconds coordination_timeout{30};
inline constexpr const char* installation_canceled =
    "Installation canceled. Finish open operations, commit or roll back transactions, then try Restart and Install "
    "again.";

// Main thread (it reads the open windows). Sends "workspace-quit" or
// "workspace-update" with {requestId}; the caller starts the timer.
std::expected<std::uint64_t, std::string> start_coordination(Application& app, CoordinationKind kind);

// Cancels the request 30 seconds from now unless it has ended by then.
void spawn_coordination_timeout(Application& app, std::uint64_t request_id, CoordinationKind kind);

// Acts on a recorded answer; called without the coordination lock.
void finish_coordination(Application& app, CoordinationResult result);

void emit_update_status(const Application& app, const updates::UpdateStatus& status);

// Records an update failure in Updates, publishes it and answers the text.
std::string fail_update(Application& app, std::string text, bool downloaded_usable);

// Command `quit_ready`: the calling window's answer to a request.
asio::awaitable<CommandOutcome> quit_ready(CommandContext& context, bool saved, std::optional<std::uint64_t> request_id);

}  // namespace sorvel::app
