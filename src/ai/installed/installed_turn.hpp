#pragma once

// What every installed-assistant runner receives from the dispatch.

#include <filesystem>
#include <string>

#include "ai/chat_delta.hpp"

namespace sorvel::ai {

struct InstalledTurn {
    std::filesystem::path program;
    std::filesystem::path workspace;
    std::string system_prompt;
    std::string text;
    DeltaTarget target;
};

}  // namespace sorvel::ai
