#pragma once

// Which PostgreSQL client program file runs: one the user named, accepted only
// from a trusted installation folder, or the first one found in the known
// installation folders and on PATH. Nothing is cached; every call reads the
// environment and the file system afresh.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_error_form.hpp"

namespace sorvel::pg_tools {


// Newest and oldest PostgreSQL major versions whose folders are searched.
inline constexpr int newest_searched_version = 25;
inline constexpr int oldest_searched_version = 14;

// What Debian's /usr/bin/pg_dump and the other client program names lead to.
inline constexpr std::string_view debian_pg_wrapper = "/usr/share/postgresql-common/pg_wrapper";

// The user's path; blank (only white space) counts as none.
std::optional<std::string> named_tool_path(const std::optional<std::string>& user_path);

// The executable to run for `program` ("pg_dump", "pg_dumpall", "pg_restore", "psql").
// A user path that leads to Debian's pg_wrapper runs the program the wrapper
// would: the newest /usr/lib/postgresql/N/bin/<program>.
std::expected<std::string, AppError> find_tool_program(std::string_view program, const std::optional<std::string>& user_path);

// A user-named program must resolve to a file of that name, writable by
// nobody but its owner, inside a trusted installation folder.
std::expected<void, AppError> check_tool_path(std::string_view program, const std::optional<std::string>& user_path);

// Canonical folders: the fixed installation folders, SORVEL_POSTGRES_BIN, and
// the absolute PATH folders that others cannot write to.
std::vector<std::string> trusted_tool_directories();

}  // namespace sorvel::pg_tools
