#pragma once

// The update and support-diagnostics commands that run as tasks.

#include <optional>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "coordination/scope.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> check_updates(command::CommandContext& context, coordination::Scope scope,
                                                       std::optional<bool> automatic);
asio::awaitable<command::CommandOutcome> download_update(command::CommandContext& context, coordination::Scope scope);

asio::awaitable<command::CommandOutcome> support_diagnostics(command::CommandContext& context,
                                                             assistant::Assistant& assistant);
asio::awaitable<command::CommandOutcome> export_support_diagnostics(command::CommandContext& context,
                                                                    assistant::Assistant& assistant);

}  // namespace sorvel::ipc
