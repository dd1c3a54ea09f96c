#pragma once

// `sorvel --mcp`: an MCP server speaking JSON-RPC 2.0, one message per line,
// on standard input and output. Tool calls go to the running application's
// bridge; without one, project tools run here under mcp.lock.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace sorvel::mcp {

// The application data directory, or the sentence that refused it.
using McpDataDirectory = std::expected<std::filesystem::path, std::string>;

// Finds the data directory again, for a tool call after it was refused.
using McpDataDirectoryFinder = std::function<McpDataDirectory()>;

// Runs until the input ends, a line cannot be read, or writing the output
// fails. With a refused data directory the server still answers the
// handshake and the catalogue, and a tool call looks for the directory again
// and fails with the sentence while it stays refused: an MCP client shows its
// user tool results, never the server's standard error.
void run_mcp_server(McpDataDirectory data_directory, const McpDataDirectoryFinder& find_again = {}, int input_fd = 0,
                    int output_fd = 1);

}  // namespace sorvel::mcp
