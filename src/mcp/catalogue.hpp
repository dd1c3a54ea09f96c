#pragma once

// The ten tools the MCP server announces: names, descriptions and argument schemas.

#include "model/json_read.hpp"

namespace sorvel::mcp {

// The catalogue array, built anew on every call.
model::Json mcp_tool_catalogue();

}  // namespace sorvel::mcp
