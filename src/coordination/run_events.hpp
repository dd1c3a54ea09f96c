#pragma once

// The run and window events of the event loop. Main thread.

#include <expected>
#include <optional>
#include <string>

#include "coordination/scope.hpp"

namespace sorvel::coordination {

enum class ExitDecision { proceed, hold };

// The loop is asked to end: with a status when the application itself asked
// (a completed quit, a restart), without one when the user or the system quit
// or the last window closed. Held while windows are open (they are asked
// first) or an update is being installed.
ExitDecision handle_exit_requested(Scope scope, std::optional<int> status);

// The loop is ending.
void handle_exit(Scope scope);

// A window is gone: its binding, its consoles, its program and assistant
// request go, and its closing answers a running quit or update request.
void handle_window_destroyed(Scope scope, const std::string& window_label);

// A window's page is gone with its web process: it cannot answer a running
// quit or update request, so it answers as a closed window would.
void handle_page_gone(Scope scope, const std::string& window_label);

// Refused while a quit or update request runs: a window opened now would
// never be asked to agree.
std::expected<void, std::string> window_may_open(Scope scope);

}  // namespace sorvel::coordination
