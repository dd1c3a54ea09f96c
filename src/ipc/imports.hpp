#pragma once

// The DataGrip import commands: pasted XML, a chosen or discovered file,
// discovery, and the copy of DataGrip's saved passwords. The XML and file
// work runs on the blocking pool.

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "datagrip/state.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

asio::awaitable<command::CommandOutcome> import_datagrip_xml(command::CommandContext& context, std::string xml);

asio::awaitable<command::CommandOutcome> import_datagrip_file(command::CommandContext& context,
                                                              datagrip::DiscoveredDataGripPaths& discovered,
                                                              std::optional<std::string> path);

asio::awaitable<command::CommandOutcome> discover_datagrip(command::CommandContext& context,
                                                           datagrip::DiscoveredDataGripPaths& discovered);

asio::awaitable<command::CommandOutcome> import_datagrip_credentials(command::CommandContext& context,
                                                                     workspace::ProjectWindows& windows,
                                                                     std::vector<std::string> profile_ids);

}  // namespace sorvel::ipc
