#pragma once

// The application's side of mcp.sock: a listener thread that holds mcp.lock
// for the whole run, and one thread per connection that reads its one tool
// call and, with one of eight serving slots, runs it where the workspace
// lock, the window registry and the runtime live.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "command/events.hpp"
#include "command/runtime.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::mcp {

// Requests run at once; a connection holds one of these only once its whole
// request line has arrived, so idle or trickling peers never hold them.
inline constexpr std::size_t max_bridge_connections = 8;
// Connections accepted and not yet closed (reading, waiting or served); the
// listener accepts no more until one closes.
inline constexpr std::size_t max_open_bridge_connections = 32;
inline constexpr int bridge_io_seconds = 5;
// The whole request line must arrive within this, however its bytes trickle in.
inline constexpr std::chrono::seconds request_line_deadline{10};
// The MCP server gives up on a reply after 180 s; a request still waiting for
// the workspace lock this long after it arrived is refused rather than run late.
inline constexpr std::chrono::seconds bridge_lock_patience{170};

inline constexpr const char* empty_request = "Empty request.";
inline constexpr const char* project_windows_unavailable = "Project windows are unavailable.";
inline constexpr const char* bridge_busy = "Sorvel was busy and did not run this request. Retry.";
inline constexpr const char* request_line_late = "The request did not arrive within 10 seconds.";

struct McpBridgeContext {
    command::Runtime& runtime;
    const command::Events& events;
    workspace::ProjectWindows& windows;
    std::string identifier;
    std::filesystem::path data_directory;
};

// Starts the listener on its own detached thread and returns at once.
void start_mcp_bridge(std::shared_ptr<const McpBridgeContext> context);

// The listener's body: prepares the folder, waits for mcp.lock, binds
// mcp.sock and accepts until it gives up. Returns only on failure.
void serve_mcp_socket(std::shared_ptr<const McpBridgeContext> context);

}  // namespace sorvel::mcp
