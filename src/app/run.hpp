#pragma once

// The desktop application's run: start-up, windows and the main loop.

#include <string>
#include <vector>

namespace sorvel::app {

// Turns the process into the desktop application; never returns.
[[noreturn]] void run_application(const std::vector<std::string>& arguments);

}  // namespace sorvel::app
