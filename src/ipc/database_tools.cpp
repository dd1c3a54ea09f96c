/*
 * Runs backup, restore, DDL export and contents listing through the PostgreSQL client programs,
 * with native dialogs choosing the paths. Backup and export ask for a destination and then start
 * the tool. Restore and listing ask nothing: they accept only a file path that the backup choosers
 * have put into the shared AuthorizedBackupPaths, so a chooser has to come first. Backup and
 * restore also register under a request id, which gives their run a cancel handle. A dismissed
 * dialog replies null, and failures go out through failure().
 */
#include "ipc/database_tools.hpp"

#include <exception>

#include "command/file_dialogs.hpp"
#include "database/console_session.hpp"
#include "ipc/app_error_reply.hpp"
#include "ipc/file_choice.hpp"
#include "pg_tools/backup_contents.hpp"
#include "pg_tools/tool_programs.hpp"
#include "pg_tools/tool_runner.hpp"
#include "platform/authorized_paths.hpp"
#include "workspace/window_sessions.hpp"

namespace sorvel::ipc {
namespace {

using Kind = command::FileDialogRequest::Kind;

// `failed` has to be tested before `choice`: a default DialogChoice holds an empty optional, which
// reads exactly like a dialog the user dismissed.
struct DialogOutcome {
    bool failed = false;
    DialogChoice choice;
};

// The dialog, with a task that ends without an answer reported as `failed`.
asio::awaitable<DialogOutcome> show_dialog(CommandContext& context, command::FileDialogRequest request, const char* unusable) {
    DialogOutcome outcome;
    try {
        auto choice = co_await choose_path(context, std::move(request), unusable);
        outcome.choice = std::move(choice);
    } catch (const std::exception&) {
        outcome.failed = true;
    }
    co_return outcome;
}

// Builds the save dialog from the backup format. A directory backup gets a bare name and no
// filter, since it has no file extension.
command::FileDialogRequest backup_destination_dialog(const CommandContext& context, const pg_tools::BackupOptions& options) {
    command::FileDialogRequest request;
    request.kind = Kind::save_file;
    request.window_label = context.window_label;
    request.title = "Back Up Database";
    if (options.format == pg_tools::BackupFormat::directory) {
        request.suggested_name = "backup";
        return request;
    }
    // Indexed by the numeric value of the format, so the order must match the enum and the
    // directory format must have returned above. With value 1 and globals off the extension is
    // \"dump\", the suggested name \"backup.dump\" and the filter \"*.dump\"; with value 0 and
    // globals on the name is \"globals.sql\".
    static constexpr const char* extensions[] = {"sql", "dump", "tar"};
    const std::string extension = extensions[static_cast<std::size_t>(options.format)];
    request.suggested_name = std::string(options.globals ? "globals" : "backup") + "." + extension;
    request.filters.push_back({"PostgreSQL backup", {"*." + extension}});
    return request;
}

// Shared body of the two choosers; `folder` selects the dialog kind, the filter and the wording of
// the errors. The chosen path is inspected, then authorized, then returned as a record that the
// interface can send back.
asio::awaitable<CommandOutcome> choose_backup(CommandContext& context, pg_tools::AuthorizedBackupPaths& backups, bool folder) {
    command::FileDialogRequest request;
    request.window_label = context.window_label;
    if (folder) {
        request.kind = Kind::choose_folder;
        request.title = "Choose PostgreSQL Directory Backup";
    } else {
        request.kind = Kind::open_file;
        request.title = "Choose PostgreSQL Backup";
        request.filters.push_back({"PostgreSQL backups", {"*.sql", "*.dump", "*.backup", "*.tar"}});
    }
    auto dialog = co_await show_dialog(context, std::move(request),
                                       folder ? "The backup folder is unavailable." : "The backup file is unavailable.");
    if (dialog.failed) {
        co_return failure(folder ? "The backup folder chooser could not be opened." : "The backup file chooser could not be opened.");
    }
    if (!dialog.choice) co_return failure(std::move(dialog.choice.error()));
    // Dismissing the dialog is not an error: the reply is null, and nothing is inspected or
    // authorized.
    if (!*dialog.choice) co_return command::ReplyJson(nullptr);
    auto inspected = co_await pg_tools::inspect_backup_file(context.runtime, (*dialog.choice)->string());
    if (!inspected) co_return failure(std::move(inspected.error()));
    // Authorizes the path of the inspected record, not the dialog's own, because restore_database
    // and list_backup_contents check the path in the record they receive. A file that failed
    // inspection never gets this far.
    platform::authorize_path(backups, inspected->path);
    co_return model::write_json_value(*inspected);
}

}  // namespace

asio::awaitable<CommandOutcome> backup_database(CommandContext& context, pg_tools::ToolOperations& tools,
                                                std::string request_id, model::ConnectionConfig config,
                                                pg_tools::BackupOptions options) {
    // The scope is checked before the dialog opens, so the user is not asked for a destination
    // that an unusable request could never fill.
    if (auto scope = pg_tools::validate_ddl_scope(options.scope); !scope) co_return failure(std::move(scope.error()));
    // Registered before the dialog and kept in scope until the command returns, so the request id
    // covers both the wait for the user and the run.
    auto registration = pg_tools::begin_tool_operation(tools, context.window_label, request_id);
    if (!registration) co_return failure(std::move(registration.error()));
    auto dialog = co_await show_dialog(context, backup_destination_dialog(context, options), "The backup destination is unavailable.");
    if (dialog.failed) co_return failure("The backup destination chooser could not be opened.");
    if (!dialog.choice) co_return failure(std::move(dialog.choice.error()));
    if (!*dialog.choice) co_return command::ReplyJson(nullptr);
    // One path option serves two programs: with globals set it is checked as pg_dumpall, otherwise
    // as pg_dump.
    if (auto trusted = pg_tools::check_tool_path(options.globals ? "pg_dumpall" : "pg_dump", options.pg_dump_path); !trusted) {
        co_return failure(std::move(trusted.error()));
    }
    auto result = co_await pg_tools::backup_run(context.runtime, std::move(config), std::move(options), (*dialog.choice)->string(),
                                                registration->cancel());
    if (!result) co_return failure(std::move(result.error()));
    co_return model::write_json_value(*result);
}

// Restores a backup after dropping the window's own sessions. The checks that can refuse the
// request come first, and the sessions are cleared only when the path, the tool, the registration
// and the target have passed and the guards are held.
asio::awaitable<CommandOutcome> restore_database(CommandContext& context, pg_tools::ToolOperations& tools,
                                                 pg_tools::AuthorizedBackupPaths& backups, workspace::ProjectWindows& windows,
                                                 std::string request_id, model::ConnectionConfig config,
                                                 pg_tools::RestoreOptions options) {
    // The path arrives from the interface, so it must match one that a chooser authorized earlier;
    // otherwise the user has to choose again.
    if (!platform::is_authorized_path(backups, options.file.path)) co_return failure("Choose the PostgreSQL backup again.");
    // A plain backup is an SQL script, which psql runs; pg_restore reads only the archive formats.
    const bool plain = options.file.format == pg_tools::BackupFormat::plain;
    if (auto trusted = pg_tools::check_tool_path(plain ? "psql" : "pg_restore", options.tool_path); !trusted) {
        co_return failure(std::move(trusted.error()));
    }
    auto registration = pg_tools::begin_tool_operation(tools, context.window_label, request_id);
    if (!registration) co_return failure(std::move(registration.error()));
    // A restore that will be refused anyway closes nothing.
    if (auto target = pg_tools::check_restore_target(config); !target) co_return failure(std::move(target.error()));
    // Yields a guard for each session together with the window change. If this step fails, no
    // session has been cleared yet.
    auto closing = co_await workspace::guard_window_sessions(windows, context.window_label);
    if (!closing) co_return failure(std::move(closing.error()));
    // Each guard is released as soon as its console is cleared, but the window change stays held
    // until the restore has ended. The consoles themselves remain, as the false flag keeps them
    // usable.
    for (auto& guard : closing->guards) {
        (void)database::clear_database_session(guard.console(), false);
        guard.release();
    }
    auto result = co_await pg_tools::restore_run(context.runtime, std::move(config), std::move(options), registration->cancel());
    // Both are released before the result is examined, so a failed restore frees the window and
    // the request id just as a successful one does.
    closing->change.release();
    registration->release();
    if (!result) co_return failure(std::move(result.error()));
    co_return model::write_json_value(*result);
}

// Follows the same path as backup_database but takes no request id and registers no operation, so
// the run gets no cancel handle.
asio::awaitable<CommandOutcome> export_ddl(CommandContext& context, model::ConnectionConfig config,
                                           pg_tools::DdlExportOptions options) {
    if (auto scope = pg_tools::validate_ddl_scope(options.scope); !scope) co_return failure(std::move(scope.error()));
    command::FileDialogRequest request;
    request.kind = Kind::save_file;
    request.window_label = context.window_label;
    request.title = "Export DDL";
    request.suggested_name = "schema.sql";
    request.filters.push_back({"SQL", {"*.sql"}});
    auto dialog = co_await show_dialog(context, std::move(request), "The DDL destination is unavailable.");
    if (dialog.failed) co_return failure("The export destination chooser could not be opened.");
    if (!dialog.choice) co_return failure(std::move(dialog.choice.error()));
    // Returns before the tool check, so a dismissed dialog reports no problem with the pg_dump
    // path.
    if (!*dialog.choice) co_return command::ReplyJson(nullptr);
    if (auto trusted = pg_tools::check_tool_path("pg_dump", options.pg_dump_path); !trusted) co_return failure(std::move(trusted.error()));
    auto result = co_await pg_tools::ddl_export_run(context.runtime, std::move(config), std::move(options), (*dialog.choice)->string());
    if (!result) co_return failure(std::move(result.error()));
    co_return model::write_json_value(*result);
}

asio::awaitable<CommandOutcome> choose_backup_file(CommandContext& context, pg_tools::AuthorizedBackupPaths& backups) {
    co_return co_await choose_backup(context, backups, false);
}

asio::awaitable<CommandOutcome> choose_backup_directory(CommandContext& context, pg_tools::AuthorizedBackupPaths& backups) {
    co_return co_await choose_backup(context, backups, true);
}

// Lists an authorized backup with pg_restore, whatever its format. As in restore_database, the
// path is checked before the tool, so an unauthorized file starts no program.
asio::awaitable<CommandOutcome> list_backup_contents(CommandContext& context, pg_tools::AuthorizedBackupPaths& backups,
                                                     pg_tools::BackupFile file, std::optional<std::string> tool_path) {
    if (!platform::is_authorized_path(backups, file.path)) co_return failure("Choose the PostgreSQL backup again.");
    if (auto trusted = pg_tools::check_tool_path("pg_restore", tool_path); !trusted) co_return failure(std::move(trusted.error()));
    auto entries = co_await pg_tools::list_backup_toc(context.runtime, std::move(file), std::move(tool_path));
    if (!entries) co_return failure(std::move(entries.error()));
    // Only the label is rewritten, in place; the order and number of the entries stay as the
    // listing returned them.
    for (auto& entry : *entries) entry.label = pg_tools::toc_display_label(entry.label);
    co_return model::write_json_value(*entries);
}

}  // namespace sorvel::ipc
