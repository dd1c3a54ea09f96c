#pragma once

#include <functional>
#include <string>
#include <string_view>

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

private:
    AppConfig config_;
    AppState state_;
    EventSink event_sink_;
    Runtime runtime_;  // last: its workers stop before the state they use goes
};

}  // namespace sorvel::app
