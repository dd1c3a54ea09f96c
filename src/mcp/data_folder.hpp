#pragma once

// The application data directory as the MCP server and the bridge share it:
// an owner-only folder holding mcp.lock and mcp.sock. Whoever holds the lock
// on mcp.lock writes into it who it is, so that a process finding the lock
// taken can tell the running application from another `sorvel --mcp`.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_descriptor.hpp"

namespace sorvel::mcp {

inline constexpr const char* lock_file_name = "mcp.lock";
inline constexpr const char* socket_file_name = "mcp.sock";
inline constexpr const char* data_directory_unavailable = "The Sorvel data directory is unavailable.";

enum class LockHolder { application, mcp_server, unknown };

// Creates the folder and its missing parents owner-only (0700).
std::expected<void, std::string> prepare_data_directory(const std::filesystem::path& directory);

// Opens (creating, owner-only) mcp.lock for reading and writing; closed on
// exec so that no child program keeps the lock alive. Never truncated on
// opening: the holder's record must stay readable to those who wait.
std::expected<platform::FileDescriptor, std::string> open_lock_file(const std::filesystem::path& directory);

// Written by the lock's holder right after it took the lock.
void record_lock_holder(int lock_file, LockHolder holder);

// What the holder recorded; unknown for anything else (an empty file, a
// holder that has not written yet).
LockHolder read_lock_holder(int lock_file);

}  // namespace sorvel::mcp
