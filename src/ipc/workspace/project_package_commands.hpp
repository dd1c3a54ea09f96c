#pragma once

// export_project_package and import_project_package: the package is checked
// and cleaned, its file chosen in a native dialog and written or read on the
// blocking pool. No state object is touched.

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "workspace/project_package.hpp"

namespace sorvel::ipc {

// True when written, false when the user dismissed the save dialog.
asio::awaitable<command::CommandOutcome> export_project_package(command::CommandContext& context,
                                                                workspace::PortableProject package);

// The cleaned package, or null when the user dismissed the open dialog.
asio::awaitable<command::CommandOutcome> import_project_package(command::CommandContext& context);

}  // namespace sorvel::ipc
