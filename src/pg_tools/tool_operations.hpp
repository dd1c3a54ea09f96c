#pragma once

// Stopping a window's running client program.

#include <optional>
#include <string>
#include <string_view>

#include "pg_tools/state.hpp"

namespace sorvel::pg_tools {

// Tells the window's running program to stop when its request id matches
// (any id when none is given) and someone still listens; true when signalled.
bool cancel_tool_operation(ToolOperations& operations, const std::string& window_label,
                           std::optional<std::string_view> request_id);

}  // namespace sorvel::pg_tools
