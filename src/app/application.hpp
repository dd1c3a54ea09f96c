#pragma once

// The desktop application's shared parts: the fixed configuration, the state
// objects, the events to windows, the shell's controls and the asynchronous
// runtime, for the life of the process. Only the composition root sees it
// whole; everything else is handed the parts it needs.

#include "app/config.hpp"
#include "app/shell_windows.hpp"
#include "app/state.hpp"
#include "command/command.hpp"
#include "command/events.hpp"
#include "command/file_dialogs.hpp"
#include "command/runtime.hpp"
#include "coordination/coordination.hpp"

namespace sorvel::app {

class Application {
public:
    explicit Application(AppConfig config) : config_(std::move(config)), state_(config_.updater.offered()) {}
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const AppConfig& config() const { return config_; }
    AppState& state() { return state_; }
    command::Runtime& runtime() { return runtime_; }
    command::Events& events() { return events_; }
    command::FileDialogs& file_dialogs() { return file_dialogs_; }
    coordination::ShellControl& shell_control() { return shell_control_; }
    ShellWindows& shell_windows() { return shell_windows_; }

    // A command body's context for a call from this window.
    command::CommandContext context(std::string window_label) {
        return {runtime_, events_, file_dialogs_, config_, std::move(window_label)};
    }

    // What quit and update coordination and the run events work on.
    coordination::Scope coordination_scope() {
        return {runtime_,          events_, state_.project_windows, state_.updates, state_.assistant,
                state_.tool_operations, shell_control_};
    }

private:
    AppConfig config_;
    AppState state_;
    command::Events events_;
    command::FileDialogs file_dialogs_;
    coordination::ShellControl shell_control_;
    ShellWindows shell_windows_;
    command::Runtime runtime_;  // last: its workers stop before the state they use goes
};

}  // namespace sorvel::app
