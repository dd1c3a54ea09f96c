#pragma once

#include "common/guarded.hpp"

namespace sorvel::ai {

// The installed assistants the user approved; read from its file on first use.
struct Grants {
    Guarded<bool> loaded;
};

// The cloud AI settings and the session key; read from its file on first use.
struct CloudState {
    Guarded<bool> loaded;
};

}  // namespace sorvel::ai
