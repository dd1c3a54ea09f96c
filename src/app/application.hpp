#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/config.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"

namespace sorvel::app {

// Where an event goes: one window, or every window.
struct EventTarget {
    std::string window_label;  // empty: every window
    static EventTarget all() { return {}; }
    static EventTarget window(std::string label) { return {std::move(label)}; }
};

// The delivery of events to windows. Called from any thread; the shell
// moves delivery to the main thread.
using EventSink = std::function<void(const EventTarget&, std::string_view event, const ReplyJson& payload)>;

// What the application asks of the desktop shell beyond events.
struct ShellControl {
    std::function<std::vector<std::string>()> window_labels;  // main thread only
    std::function<void(int status)> exit;                     // any thread: ends the event loop
};

// The desktop application's shared parts: the fixed configuration, the state
// objects and the asynchronous runtime, for the life of the process.
class Application {
public:
    explicit Application(AppConfig config) : config_(std::move(config)) {}
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const AppConfig& config() const { return config_; }
    AppState& state() { return state_; }
    Runtime& runtime() { return runtime_; }

    void set_event_sink(EventSink sink) { event_sink_ = std::move(sink); }
    void emit(const EventTarget& target, std::string_view event, const ReplyJson& payload) const {
        if (event_sink_) event_sink_(target, event, payload);
    }

    void set_shell_control(ShellControl control) { shell_control_ = std::move(control); }
    std::vector<std::string> window_labels() const {
        return shell_control_.window_labels ? shell_control_.window_labels() : std::vector<std::string>{};
    }
    // Without a shell (tests) the process ends at once.
    void exit(int status) const {
        if (shell_control_.exit) shell_control_.exit(status);
        else std::exit(status);
    }

private:
    AppConfig config_;
    AppState state_;
    EventSink event_sink_;
    ShellControl shell_control_;
    Runtime runtime_;  // last: its workers stop before the state they use goes
};

}  // namespace sorvel::app
