#pragma once

// The application data directory as the MCP server and the bridge share it:
// an owner-only folder holding mcp.lock and mcp.sock.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/file_descriptor.hpp"

namespace sorvel::mcp {

inline constexpr const char* lock_file_name = "mcp.lock";
inline constexpr const char* socket_file_name = "mcp.sock";
inline constexpr const char* data_directory_unavailable = "The Sorvel data directory is unavailable.";

// Creates the folder and its missing parents owner-only (0700).
std::expected<void, std::string> prepare_data_directory(const std::filesystem::path& directory);

// Opens (creating, owner-only, truncated) mcp.lock; closed on exec so that no
// child program keeps the lock alive.
std::expected<platform::FileDescriptor, std::string> open_lock_file(const std::filesystem::path& directory);

}  // namespace sorvel::mcp
