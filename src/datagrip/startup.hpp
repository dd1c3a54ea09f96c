#pragma once

#include <expected>
#include <string>

namespace sorvel::app {
class Application;
}

namespace sorvel::datagrip {

// The start-up hook: runs once on the main thread after the start window
// exists. Fails only when the startup import status was abandoned.
std::expected<void, std::string> run_startup_tasks(app::Application& app);

}  // namespace sorvel::datagrip
