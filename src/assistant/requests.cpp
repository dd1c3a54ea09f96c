/*
 * Cancels assistant requests by raising the running one's signal or editing the waiting and
 * pre-cancelled sets, all under the slot lock. Waiters are then woken to look at the slot again.
 */
#include "assistant/requests.hpp"

#include <iterator>

namespace sorvel::assistant {
void cancel_request(Assistant& assistant, const std::string& window_label, const std::string& request_id) {
    auto slot = assistant.requests.lock();
    if (!slot) return;  // abandoned: nothing to cancel
    auto& running = (*slot)->running;
    if (running && running->window_label == window_label && running->request_id == request_id) {
        running->cancel->raise();
        return;
    }
    // Longer ids are not worth remembering, since valid_request_id refuses them when the request
    // starts.
    if (request_id.size() > pre_cancelled_request_id_limit) return;
    auto& remembered = (*slot)->pre_cancelled;
    auto pair = std::make_pair(window_label, request_id);
    // At 64 pairs the first in set order, by window label and then id, makes room.
    if (!remembered.contains(pair) && remembered.size() >= pre_cancelled_limit) remembered.erase(remembered.begin());
    remembered.insert(std::move(pair));
    (*slot)->wake_all();
}

void release_window(Assistant& assistant, const std::string& window_label) {
    auto slot = assistant.requests.lock();
    if (!slot) return;
    auto& state = **slot;
    if (state.running && state.running->window_label == window_label) state.running->cancel->raise();
    std::erase_if(state.pre_cancelled, [&](const auto& pair) { return pair.first == window_label; });
    state.waiting.erase(window_label);
    state.wake_all();
}

void stop_for_exit(Assistant& assistant) {
    auto slot = assistant.requests.lock();
    if (!slot) return;
    auto& state = **slot;
    if (state.running) state.running->cancel->raise();
    // A woken waiter that finds its entry gone gives way without claiming the slot.
    state.waiting.clear();
    state.wake_all();
}

}  // namespace sorvel::assistant
