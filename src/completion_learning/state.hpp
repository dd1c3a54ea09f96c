#pragma once

#include "common/guarded.hpp"

namespace sorvel::completion_learning {

// Learned completion choices; read from its file on first use.
struct CompletionLearning {
    Guarded<bool> loaded;
};

}  // namespace sorvel::completion_learning
