#pragma once

// The installed assistants' commands: their status, and approving or
// withdrawing one, announced to every window.

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "ai/state.hpp"
#include "command/command.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> installed_assistant_status(command::CommandContext& context,
                                                                    ai::Grants& grants);

asio::awaitable<command::CommandOutcome> configure_installed_assistant(command::CommandContext& context,
                                                                       ai::Grants& grants, std::string provider,
                                                                       bool approved, std::uint64_t expected_revision);

}  // namespace sorvel::ipc
