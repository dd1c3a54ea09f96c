#pragma once

// load_profiles and save_profiles: connections.json under the workspace lock,
// the file work on the blocking pool.

#include <vector>

#include <asio/awaitable.hpp>

#include "app/command.hpp"
#include "model/data_source.hpp"

namespace sorvel::ipc {

asio::awaitable<app::CommandOutcome> load_profiles(app::CommandContext& context);
asio::awaitable<app::CommandOutcome> save_profiles(app::CommandContext& context,
                                                   std::vector<model::ImportedSource> profiles);

}  // namespace sorvel::ipc
