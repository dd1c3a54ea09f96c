#pragma once

#include <expected>
#include <string>

#include "datagrip/state.hpp"

namespace sorvel::datagrip {

// The start-up hook: runs once on the main thread after the start window
// exists. Fails only when the startup import status was abandoned.
std::expected<void, std::string> run_startup_tasks(StartupImportError& startup_import_error);

}  // namespace sorvel::datagrip
