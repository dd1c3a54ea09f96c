#pragma once

// load_profiles and save_profiles: connections.json under the workspace lock,
// the file work on the blocking pool.

#include <vector>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "model/data_source.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> load_profiles(command::CommandContext& context,
                                                       workspace::ProjectWindows& windows);
asio::awaitable<command::CommandOutcome> save_profiles(command::CommandContext& context,
                                                       workspace::ProjectWindows& windows,
                                                       std::vector<model::ImportedSource> profiles);

}  // namespace sorvel::ipc
