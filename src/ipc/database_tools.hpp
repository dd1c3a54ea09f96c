/*
 * Declares the commands that back up, restore, export and list databases with the client programs.
 * The choosers fill the AuthorizedBackupPaths that restore_database and list_backup_contents
 * consult, so all of them must be given the same object. Backup and restore share ToolOperations,
 * where each run is registered under its request id. These shared objects are passed by reference
 * and must outlive the awaited call.
 */
#pragma once

// The commands of the PostgreSQL client programs as the interface sees them:
// backup, restore, DDL export, the backup choosers and the contents listing.
// Failures reach the interface as the error record.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "command/command.hpp"
#include "model/connection.hpp"
#include "pg_tools/backup.hpp"
#include "pg_tools/restore.hpp"
#include "pg_tools/state.hpp"
#include "workspace/project_windows.hpp"

namespace sorvel::ipc {

using command::CommandContext;
using command::CommandOutcome;

asio::awaitable<CommandOutcome> backup_database(CommandContext& context, pg_tools::ToolOperations& tools,
                                                std::string request_id, model::ConnectionConfig config,
                                                pg_tools::BackupOptions options);

// The only command here that takes the project windows, because it drops the sessions of the
// calling window before it runs.
asio::awaitable<CommandOutcome> restore_database(CommandContext& context, pg_tools::ToolOperations& tools,
                                                 pg_tools::AuthorizedBackupPaths& backups, workspace::ProjectWindows& windows,
                                                 std::string request_id, model::ConnectionConfig config,
                                                 pg_tools::RestoreOptions options);

asio::awaitable<CommandOutcome> export_ddl(CommandContext& context, model::ConnectionConfig config,
                                           pg_tools::DdlExportOptions options);

asio::awaitable<CommandOutcome> choose_backup_file(CommandContext& context, pg_tools::AuthorizedBackupPaths& backups);
asio::awaitable<CommandOutcome> choose_backup_directory(CommandContext& context, pg_tools::AuthorizedBackupPaths& backups);

// `file` is the record a chooser replied with; a path that was not authorized is refused.
asio::awaitable<CommandOutcome> list_backup_contents(CommandContext& context, pg_tools::AuthorizedBackupPaths& backups,
                                                     pg_tools::BackupFile file, std::optional<std::string> tool_path);

}  // namespace sorvel::ipc
