#pragma once

// What a plain SQL backup asks of psql before it runs: whether it may run in
// one transaction, and whether it holds psql commands that would start a
// program on this computer (shell escapes, pipes, COPY ... PROGRAM, backtick
// substitution, editors, included files), which a restore refuses.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "postgres/app_error.hpp"

namespace sorvel::pg_tools {

inline constexpr std::size_t restore_scan_bytes = 4 * 1024 * 1024;

// False when the first 4 MiB name a statement PostgreSQL refuses inside a
// transaction block (VACUUM, CREATE/DROP DATABASE or TABLESPACE, ALTER
// SYSTEM, REINDEX SYSTEM/DATABASE, DISCARD ALL). True when unreadable.
bool scan_restore_script(const std::string& path);
bool script_allows_transaction(std::string_view head);

// The whole script is read; COPY data and text in quotes or comments are not psql commands.
std::expected<void, postgres::AppError> check_psql_commands(const std::string& path);
std::expected<void, postgres::AppError> check_psql_commands_in(std::string_view script);

}  // namespace sorvel::pg_tools
