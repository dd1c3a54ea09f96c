#pragma once

// Running a plain SQL backup in psql's restricted mode: psql first reads a
// preamble "\restrict KEY" under a fresh random key the script cannot know,
// which refuses every psql command until "\unrestrict KEY", then the script
// on its standard input with pg_dump's own "\restrict"/"\unrestrict" lines
// left blank (line numbers stay those of the file).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "command/runtime.hpp"
#include "common/cancel_signal.hpp"
#include "model/app_error_form.hpp"
#include "pg_tools/psql_commands.hpp"
#include "pg_tools/tool_runner.hpp"

namespace sorvel::pg_tools {

// Random bytes of the key, written as hexadecimal digits.
inline constexpr std::size_t restrict_key_bytes = 32;
// The script is copied to psql in pieces of this size.
inline constexpr std::size_t script_feed_piece_bytes = 64 * 1024;

// Drops the text of the listed lines, keeping their line ends, from a
// script passed through in pieces.
class LineBlanker {
public:
    explicit LineBlanker(DumpKeyLines blank) : blank_(std::move(blank)) {}
    std::string pass(std::string_view piece);

private:
    DumpKeyLines blank_;
    std::size_t next_ = 0;  // index into blank_ of the next line to drop
    std::size_t line_ = 1;
};

// Writes "\restrict <random key>" into a new owner-only file in `folder`.
std::expected<std::filesystem::path, AppError> write_restrict_preamble(const std::filesystem::path& folder);

// psql's own naming of its standard input in diagnostics, "psql:<stdin>:",
// given as the script's path.
std::string name_script_in_diagnostics(std::string text, std::string_view path);

// Starts `command` (psql with its options, the connection first) reading the
// preamble, then `script` from its standard input, and waits for it as
// wait_for_tool does. A script that cannot be read to its end stops psql
// before it sees an end of input, so a cut script is never committed.
asio::awaitable<std::expected<ToolExit, AppError>> run_restricted_script(command::Runtime& runtime, ToolCommand command,
                                                                         const std::filesystem::path& settings_folder,
                                                                         std::string script, DumpKeyLines blank,
                                                                         std::shared_ptr<CancelSignal> cancel);

}  // namespace sorvel::pg_tools
