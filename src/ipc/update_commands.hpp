#pragma once

// The update and support-diagnostics commands that run as tasks.

#include <optional>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "coordination/scope.hpp"
#include "ipc/assistant/local_models.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> check_updates(command::CommandContext& context, coordination::Scope scope,
                                                       std::optional<bool> automatic);
asio::awaitable<command::CommandOutcome> download_update(command::CommandContext& context, coordination::Scope scope);

// The report reads the local assistant's status as `assistant_status` does.
asio::awaitable<command::CommandOutcome> support_diagnostics(command::CommandContext& context, LocalModelParts parts);
asio::awaitable<command::CommandOutcome> export_support_diagnostics(command::CommandContext& context,
                                                                    LocalModelParts parts);

}  // namespace sorvel::ipc
