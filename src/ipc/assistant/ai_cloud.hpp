#pragma once

// The cloud AI settings commands: the saved settings with the revision, and
// a save guarded by the revision the window last saw.

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "ai/state.hpp"
#include "command/command.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> ai_cloud_status(command::CommandContext& context, ai::CloudState& state);

asio::awaitable<command::CommandOutcome> configure_ai_cloud(command::CommandContext& context, ai::CloudState& state,
                                                            ai::CloudConfig config,
                                                            std::optional<std::string> session_api_key,
                                                            std::uint64_t expected_revision);

}  // namespace sorvel::ipc
