#pragma once

// Running one PostgreSQL client program for a window: the window's single
// tool slot with its cancel signal, the connection string, the prepared
// command with its scrubbed environment (the password only in a password
// file for exactly this host, port, database and user),
// waiting with a 24-hour limit and cancellation (SIGINT to the program's own
// process group, SIGKILL 3 s later), and its bounded, redacted diagnostics.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/cancel_signal.hpp"
#include "model/connection.hpp"
#include "pg_tools/backup_files.hpp"
#include "pg_tools/state.hpp"
#include "platform/child_process.hpp"
#include "platform/child_run.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::pg_tools {


inline constexpr auto tool_time_limit = std::chrono::hours(24);
inline constexpr auto tool_interrupt_grace = std::chrono::seconds(3);
inline constexpr std::size_t diagnostics_chunk_bytes = 8192;
inline constexpr std::size_t diagnostics_kept_bytes = 65536;

inline constexpr std::string_view tools_unavailable = "PostgreSQL tools are unavailable.";
inline constexpr std::string_view tool_already_running = "A PostgreSQL tool is already running in this window.";
inline constexpr std::string_view tool_cancelled = "PostgreSQL operation cancelled.";
inline constexpr std::string_view tool_time_limit_passed = "PostgreSQL operation exceeded its 24-hour time limit.";
inline constexpr std::string_view diagnostics_omitted = "Additional diagnostics were omitted.";
inline constexpr std::string_view tool_settings_failed = "Cannot prepare PostgreSQL client settings.";
inline constexpr std::string_view tool_line_break =
    "The data source's host, database, user or password holds a line break, which the PostgreSQL client programs "
    "cannot be given.";

// The window's tool slot: its entry in ToolOperations lives as long as this.
class ToolRegistration {
public:
    ToolRegistration(ToolOperations& operations, std::string label, std::shared_ptr<CancelSignal> cancel)
        : operations_(&operations), label_(std::move(label)), cancel_(std::move(cancel)) {}
    ToolRegistration(ToolRegistration&& other) noexcept
        : operations_(std::exchange(other.operations_, nullptr)), label_(std::move(other.label_)),
          cancel_(std::move(other.cancel_)) {}
    ToolRegistration& operator=(ToolRegistration&&) = delete;
    ToolRegistration(const ToolRegistration&) = delete;
    ~ToolRegistration() { release(); }

    const std::shared_ptr<CancelSignal>& cancel() const { return cancel_; }
    void release();

private:
    ToolOperations* operations_;
    std::string label_;
    std::shared_ptr<CancelSignal> cancel_;
};

std::expected<ToolRegistration, AppError> begin_tool_operation(ToolOperations& operations, const std::string& window_label,
                                                               const std::string& request_id);

// libpq keyword/value pairs; the password is never part of it.
std::string tool_conninfo(const model::ConnectionConfig& config, std::uint16_t port, bool relayed);

// This process's environment without any variable named PG..., with LC_ALL=C.
std::vector<std::string> scrubbed_environment();

struct ToolCommand {
    std::string program;
    std::vector<std::string> arguments;    // argv[0] first
    std::vector<std::string> environment;  // "NAME=value"
    platform::ChildStreams streams{platform::ChildStream::null_device, platform::ChildStream::pipe,
                                   platform::ChildStream::pipe};
    bool own_group = true;
};

// libpq password-file lines giving the password for this host (each of a
// list; "localhost" too for a socket folder), `port`, database and user
// only; empty without a password. A line break in any of them cannot be
// written there and is refused.
std::expected<std::string, AppError> tool_passfile_text(const model::ConnectionConfig& config, std::uint16_t port);

// The scrubbed environment with PGPASSFILE naming "passfile", written
// owner-only into `settings_folder` (which the caller removes after the
// run), PGSERVICEFILE a file that does not exist there, and no PGPASSWORD:
// a script psql runs can neither read the password from its environment
// nor send it to another server.
std::expected<std::vector<std::string>, AppError> tool_environment(const model::ConnectionConfig& config, std::uint16_t port,
                                                                   const std::filesystem::path& settings_folder);

// "--dbname=" with the connection string first, the environment of tool_environment.
std::expected<ToolCommand, AppError> tool_command(const std::string& program, const model::ConnectionConfig& config,
                                                  std::uint16_t port, bool relayed, const std::filesystem::path& settings_folder);
void add_tool_arguments(ToolCommand& command, std::vector<std::string> arguments);
void content_arguments(BackupContent content, std::vector<std::string>& arguments);

// A started program: killed with its group and reaped when dropped unless its exit was collected.
struct StartedTool {
    std::unique_ptr<platform::ChildGuard> guard;
    platform::UniqueFd input;
    platform::UniqueFd output;
    platform::UniqueFd error;
};

std::expected<StartedTool, int> start_tool(const ToolCommand& command);

struct ToolExit {
    int status = -1;  // the exit code; -1 when a signal ended the program
    std::string diagnostics;
};

// Diagnostics as read: at most the first 64 KiB, and whether more came.
struct KeptDiagnostics {
    std::string bytes;
    bool truncated = false;
};

// Reads the stream to its end in 8 KiB pieces, keeping the first 64 KiB.
asio::awaitable<std::expected<KeptDiagnostics, int>> read_kept_diagnostics(platform::UniqueFd stream);

// Decoded, trimmed, with the omission sentence on a line of its own when bytes were dropped.
std::string diagnostics_text(const KeptDiagnostics& kept);

asio::awaitable<std::expected<std::string, AppError>> read_tool_diagnostics(platform::UniqueFd stream);

// Races the cancel signal, the 24-hour limit and the program's end (its
// diagnostics read to the end, then its exit); a cancel already set wins.
asio::awaitable<std::expected<ToolExit, AppError>> wait_for_tool(StartedTool& tool, std::shared_ptr<CancelSignal> cancel,
                                                                 platform::UniqueFd error);

// Ends when the signal is raised (checked every few milliseconds).
asio::awaitable<void> until_cancelled(std::shared_ptr<CancelSignal> cancel);

// Every non-empty secret of the data source replaced by "[redacted]".
std::string redact_tool_diagnostics(std::string text, const model::ConnectionConfig& config);

// Runs a preparation step unless the cancel signal or a 24-hour deadline comes first.
template <class T>
asio::awaitable<std::expected<T, AppError>> race_preparation(asio::awaitable<std::expected<T, AppError>> work,
                                                             std::shared_ptr<CancelSignal> cancel);

}  // namespace sorvel::pg_tools

#include "pg_tools/tool_runner_race.hpp"
