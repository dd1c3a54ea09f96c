#pragma once

// Builds the fixed configuration.

#include "command/app_config.hpp"

namespace sorvel::app {

using command::AppConfig;

AppConfig generate_app_context();

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it. Ends the process when that thread cannot be started.
AppConfig generate_app_context_on_thread();

}  // namespace sorvel::app
