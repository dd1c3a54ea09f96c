#pragma once

// The connection editor's helper commands: 1Password browsing and status,
// the setup and connection guides, and the SSH key chooser.

#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "secret_sources/password_manager.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> browse_onepassword(command::CommandContext& context,
                                                            secret_sources::BrowseRequest request);
asio::awaitable<command::CommandOutcome> password_manager_status(command::CommandContext& context, bool include_agent);
asio::awaitable<command::CommandOutcome> open_password_manager_help(command::CommandContext& context, std::string topic);
asio::awaitable<command::CommandOutcome> open_connection_help(command::CommandContext& context, std::string provider);
asio::awaitable<command::CommandOutcome> choose_ssh_key(command::CommandContext& context);

}  // namespace sorvel::ipc
