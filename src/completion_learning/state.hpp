#pragma once

// The state object of the learned completion choices: one lock around the
// highest revision this process has read or written. The learned data itself
// lives only in its file, which every command reads again under the lock.

#include <cstdint>

#include "common/guarded.hpp"

namespace sorvel::completion_learning {

struct CompletionLearning {
    Guarded<std::uint64_t> highest_revision;
};

}  // namespace sorvel::completion_learning
