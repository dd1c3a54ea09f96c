#pragma once

// Whether a plain SQL backup holds psql commands, which a restore refuses
// before psql starts (psql itself runs the script in its restricted mode, so
// this is an early, readable refusal, not the guard). Only pg_dump's own
// "\restrict KEY" and "\unrestrict KEY" lines pass, and their line numbers
// are answered. The script is read as psql reads it: SQL text with its
// quotes and comments, backslash commands, and COPY data blocks, which are
// data, not commands.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel_signal.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::pg_tools {

// The script is read in pieces of this size; memory stays bounded whatever
// the length of its lines, and a cancel is seen between two pieces.
inline constexpr std::size_t psql_scan_piece_bytes = 64 * 1024;

// Line numbers (from 1, ascending) of pg_dump's "\restrict" and "\unrestrict".
using DumpKeyLines = std::vector<std::size_t>;

// The whole file is read; a raised `cancel` ends the scan with the tool's cancel sentence.
std::expected<DumpKeyLines, AppError> check_psql_commands(const std::string& path, const CancelSignal& cancel);
std::expected<DumpKeyLines, AppError> check_psql_commands_in(std::string_view script);

}  // namespace sorvel::pg_tools
