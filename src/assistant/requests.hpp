#pragma once

// Cancelling the assistant's requests: by the interface, for a closed window,
// and at the application's exit.

#include <cstddef>
#include <string>

#include "assistant/state.hpp"

namespace sorvel::assistant {

inline constexpr std::size_t pre_cancelled_limit = 64;
inline constexpr std::size_t pre_cancelled_request_id_limit = 64;  // bytes

// Cancels the window's running request with this id, or remembers the pair
// for a request that has not started yet.
void cancel_request(Assistant& assistant, const std::string& window_label, const std::string& request_id);

// A window is gone: its running request stops, its waiting and pre-cancelled requests go.
void release_window(Assistant& assistant, const std::string& window_label);

// The event loop is ending: the running request stops and nothing waits any more.
void stop_for_exit(Assistant& assistant);

}  // namespace sorvel::assistant
