#pragma once

// Whether a model's text is a question to the user.

#include <string_view>

namespace sorvel::ai {

bool is_clarification_question(std::string_view text);

}  // namespace sorvel::ai
