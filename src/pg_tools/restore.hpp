#pragma once

// Restoring a chosen backup into a data source: pg_restore for archives
// (whole or chosen entries of the table of contents), psql for plain SQL
// scripts, which run as written in one transaction unless they hold a
// statement PostgreSQL refuses there, in psql's restricted mode, and are
// refused when they hold psql commands.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "command/runtime.hpp"
#include "common/cancel_signal.hpp"
#include "model/connection.hpp"
#include "pg_tools/backup_files.hpp"

namespace sorvel::pg_tools {

struct RestoreOptions {
    BackupFile file;
    BackupContent content = BackupContent::all;
    bool clean = false;
    bool include_owner = false;
    bool include_privileges = false;
    std::optional<std::string> tool_path;
    std::optional<std::uint8_t> jobs;
    std::optional<std::vector<std::uint32_t>> selected;

    static model::ReadResult<RestoreOptions> from_arg(const model::Json& value);
};

struct RestoreResult {
    std::string warnings;
};

inline constexpr std::string_view restore_read_only =
    "This data source is read only. Use a writable data source to restore a database.";

// The checks that need neither the backup nor a program: read-only and the target.
std::expected<void, AppError> check_restore_target(const model::ConnectionConfig& config);

asio::awaitable<std::expected<RestoreResult, AppError>> restore_run(command::Runtime& runtime, model::ConnectionConfig config,
                                                                    RestoreOptions options, std::shared_ptr<CancelSignal> cancel);

}  // namespace sorvel::pg_tools

namespace sorvel::model {
template <>
struct Form<pg_tools::RestoreResult> : RecordForm<pg_tools::RestoreResult> {};
extern template struct RecordForm<pg_tools::RestoreResult>;
}  // namespace sorvel::model
