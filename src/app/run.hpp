#pragma once

#include <string>
#include <vector>

namespace sorvel::app {

// Turns the process into the desktop application; never returns.
[[noreturn]] void run_application(const std::vector<std::string>& arguments);

}  // namespace sorvel::app
