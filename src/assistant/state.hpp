#pragma once

// The assistant slot's state: the request running and the requests waiting for it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/cancel_signal.hpp"
#include "common/guarded.hpp"

namespace sorvel::assistant {

struct RunningRequest {
    std::string window_label;
    std::string request_id;
    std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
    bool preemptible = false;  // an inline completion gives way to every other request
};

struct WaitingRequest {
    std::string request_id;
    bool preemptible = false;

    bool operator==(const WaitingRequest&) const = default;
};

struct AssistantSlot {
    std::optional<RunningRequest> running;
    // (window label, request id) pairs cancelled before their request started.
    std::set<std::pair<std::string, std::string>> pre_cancelled;
    // The request of each window that waits for the slot, by window label.
    std::map<std::string, WaitingRequest> waiting;
    // Woken whenever the slot or the pre-cancelled set changes.
    std::vector<std::function<void()>> change_waiters;

    // Every registered waiter runs once; a waiter registers again before it looks again.
    void wake_all() {
        auto waiters = std::exchange(change_waiters, {});
        for (auto& wake : waiters) wake();
    }
};

// The single AI request slot and the model downloads.
struct Assistant {
    Guarded<AssistantSlot> requests;
};

}  // namespace sorvel::assistant
