#pragma once

// The rules of a data source's target fields wherever a data source is edited
// or stored: the Data Sources dialog (renderer/src/dataSources/connectionForm.ts
// states the same rules with the same sentences), the MCP tool save_connection
// and the workspace validation.

#include <cstddef>
#include <expected>
#include <string>

#include "model/connection.hpp"

namespace sorvel::workspace {

inline constexpr std::size_t max_connection_field_bytes = 512;

inline constexpr const char* enter_target = "Enter a host, database, and user.";
inline constexpr const char* enter_port = "Enter a database port from 1 to 65535.";
inline constexpr const char* enter_ssh_port = "Enter an SSH port from 1 to 65535.";
inline constexpr const char* enter_ssh_target = "Enter an SSH host and username.";

// Host, database, user and the SSH host and username: at most 512 bytes and
// no control character. No stored data source breaks these: such a record
// can never reach its server (a NUL would even cut the host short).
std::expected<void, std::string> check_connection_text(const model::ConnectionConfig& config);

// Those rules and the dialog's: host, database and user given, the port from
// 1 to 65535, and for an enabled SSH tunnel its port, host and username.
std::expected<void, std::string> check_connection_fields(const model::ConnectionConfig& config);

}  // namespace sorvel::workspace
