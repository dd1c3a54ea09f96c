#pragma once

// What quit and update coordination and the run events work on: the state
// objects they read and change, the runtime, the windows' events, and what
// the desktop shell offers (its window list and the end of the event loop).

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "command/events.hpp"
#include "command/runtime.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::assistant {
struct Assistant;
}
namespace sorvel::pg_tools {
struct ToolOperations;
}
namespace sorvel::updates {
struct Updates;
}

namespace sorvel::coordination {

// Installed by the shell while it runs.
struct ShellControl {
    std::function<std::vector<std::string>()> window_labels;  // main thread only
    std::function<void(int status)> exit;                     // any thread: ends the event loop
};

struct Scope {
    command::Runtime& runtime;
    const command::Events& events;
    workspace::ProjectWindows& windows;
    updates::Updates& updates;
    assistant::Assistant& assistant;
    pg_tools::ToolOperations& tool_operations;
    const ShellControl& shell;

    std::vector<std::string> window_labels() const { return shell.window_labels ? shell.window_labels() : std::vector<std::string>{}; }
    // Without a shell (tests) the process ends at once.
    void exit(int status) const {
        if (shell.exit) shell.exit(status);
        else std::exit(status);
    }
};

}  // namespace sorvel::coordination
