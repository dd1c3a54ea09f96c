#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/guarded.hpp"

namespace sorvel::assistant {

struct RunningRequest {
    std::string window_label;
    std::string request_id;
};

struct AssistantSlot {
    std::optional<RunningRequest> running;
    std::set<std::pair<std::string, std::string>> pre_cancelled;
};

// The single AI request slot and the model downloads.
struct Assistant {
    Guarded<AssistantSlot> requests;
};

}  // namespace sorvel::assistant
