#pragma once

// What the shell's lifecycle asks of the connection layer for one window.
// The connection layer owns the consoles; these are the only calls into it
// from the quit and window handling.

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "command/runtime.hpp"
#include "workspace/console_registry.hpp"

namespace sorvel::coordination {

// Background clean-up of a destroyed window's consoles: each console's running
// query is cancelled, then its session is dropped whatever its transaction
// state (the server rolls an open transaction back). Returns at once.
void close_window_consoles(command::Runtime& runtime, workspace::WindowConsoles consoles);

// A window's answer to a quit or update request: closes its sessions, refusing
// (with the connection layer's sentence) while one holds a transaction or
// submitted grid changes. A window without a project has nothing to close.
asio::awaitable<std::expected<void, std::string>> close_window_sessions(workspace::ProjectWindows& windows,
                                                                        const std::string& window_label);

}  // namespace sorvel::coordination
