#pragma once

// Backing up a data source with pg_dump (a database, schema or table, in any
// pg_dump format) or pg_dumpall (the cluster's roles and tablespaces). The
// program writes into a temporary folder beside the destination; only a
// finished, non-empty backup replaces the destination, by one rename.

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
#include "pg_tools/ddl_export.hpp"

namespace sorvel::pg_tools {

inline constexpr unsigned max_parallel_jobs = 16;

struct BackupOptions {
    DdlScope scope;
    bool include_owner = false;
    bool include_privileges = false;
    std::optional<std::string> pg_dump_path;
    BackupContent content = BackupContent::all;
    BackupFormat format = BackupFormat::custom;
    std::optional<std::uint8_t> jobs;
    bool globals = false;

    static model::ReadResult<BackupOptions> from_arg(const model::Json& value);
};

// The parallel jobs asked for (2 to 16), none, or the refusal; shared with restores.
std::expected<std::optional<unsigned>, AppError> parallel_jobs(std::optional<std::uint8_t> jobs, bool tunnelled);

bool tunnel_enabled(const model::ConnectionConfig& config);

// The program's arguments after "--dbname=...", without the final "--file=".
std::expected<std::vector<std::string>, AppError> backup_arguments(const model::ConnectionConfig& config,
                                                                   const BackupOptions& options);

asio::awaitable<std::expected<BackupResult, AppError>> backup_run(command::Runtime& runtime, model::ConnectionConfig config,
                                                                  BackupOptions options, std::string destination,
                                                                  std::shared_ptr<CancelSignal> cancel);

}  // namespace sorvel::pg_tools
