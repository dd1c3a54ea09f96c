#pragma once

// Events from the native side to the interface's windows. The shell installs
// the delivery; any thread may emit.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "command/command.hpp"

namespace sorvel::command {

// Where an event goes: one window, or every window.
struct EventTarget {
    std::string window_label;  // empty: every window
    static EventTarget all() { return {}; }
    static EventTarget window(std::string label) { return {std::move(label)}; }
};

using EventSink = std::function<void(const EventTarget&, std::string_view event, const ReplyJson& payload)>;

class Events {
public:
    void set_sink(EventSink sink) { sink_ = std::move(sink); }
    // Without a shell (tests, command-line modes) events go nowhere.
    void emit(const EventTarget& target, std::string_view event, const ReplyJson& payload) const {
        if (sink_) sink_(target, event, payload);
    }

private:
    EventSink sink_;
};

}  // namespace sorvel::command
