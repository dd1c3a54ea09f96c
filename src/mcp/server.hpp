#pragma once

// `sorvel --mcp`: an MCP server speaking JSON-RPC 2.0, one message per line,
// on standard input and output. Tool calls go to the running application's
// bridge; without one, project tools run here under mcp.lock.

#include <filesystem>

namespace sorvel::mcp {

// Runs until the input ends, a line cannot be read, or writing the output fails.
void run_mcp_server(const std::filesystem::path& data_directory, int input_fd = 0, int output_fd = 1);

}  // namespace sorvel::mcp
