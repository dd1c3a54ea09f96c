#pragma once

// Whether a plain SQL backup may run in one transaction.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvel::pg_tools {

inline constexpr std::size_t restore_scan_bytes = 4 * 1024 * 1024;

// False when the first 4 MiB name a statement PostgreSQL refuses inside a
// transaction block (VACUUM, CREATE/DROP DATABASE or TABLESPACE, ALTER
// SYSTEM, REINDEX SYSTEM/DATABASE, DISCARD ALL). True when unreadable.
bool scan_restore_script(const std::string& path);
bool script_allows_transaction(std::string_view head);

}  // namespace sorvel::pg_tools
