#include "pg_tools/restore.hpp"

#include <filesystem>
#include <set>

#include "model/record_form.hpp"
#include "pg_tools/backup.hpp"
#include "pg_tools/backup_contents.hpp"
#include "pg_tools/psql_commands.hpp"
#include "pg_tools/restore_script.hpp"
#include "pg_tools/restricted_script.hpp"
#include "pg_tools/tool_connection.hpp"
#include "pg_tools/tool_programs.hpp"
#include "pg_tools/tool_runner.hpp"
#include "platform/temporary_file.hpp"
#include "common/utf8.hpp"
#include "postgres/connection_target.hpp"

namespace sorvel::model {

template <>
struct Record<pg_tools::RestoreOptions> {
    static constexpr std::string_view expecting = "struct RestoreOptions";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"file", &pg_tools::RestoreOptions::file, Presence::required},
        Member{"content", &pg_tools::RestoreOptions::content, Presence::required},
        Member{"clean", &pg_tools::RestoreOptions::clean, Presence::required},
        Member{"includeOwner", &pg_tools::RestoreOptions::include_owner, Presence::required},
        Member{"includePrivileges", &pg_tools::RestoreOptions::include_privileges, Presence::required},
        Member{"toolPath", &pg_tools::RestoreOptions::tool_path, Presence::optional},
        Member{"jobs", &pg_tools::RestoreOptions::jobs, Presence::optional},
        Member{"selected", &pg_tools::RestoreOptions::selected, Presence::optional},
    };
};
template <>
struct Form<pg_tools::RestoreOptions> : RecordForm<pg_tools::RestoreOptions> {};
template <>
struct Record<pg_tools::RestoreResult> {
    static constexpr std::string_view expecting = "struct RestoreResult";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{Member{"warnings", &pg_tools::RestoreResult::warnings, Presence::required}};
};

template struct RecordForm<pg_tools::RestoreOptions>;
template struct RecordForm<pg_tools::RestoreResult>;

}  // namespace sorvel::model

namespace sorvel::pg_tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* selection_failed = "Cannot prepare the selected objects.";

// The kept listing lines, each ending in a line feed, in a new file of the system's temporary folder.
std::expected<platform::TemporaryFile, AppError> write_selection(const std::vector<BackupContentEntry>& entries) {
    auto file = platform::create_temporary_file(fs::temp_directory_path(), ".tmp", 0600);
    if (!file) return std::unexpected(app_error_from_message(selection_failed));
    std::string content;
    for (const auto& entry : entries) content += entry.label + "\n";
    if (!platform::write_file_all(file->fd(), content)) return std::unexpected(app_error_from_message(selection_failed));
    return std::move(*file);
}

asio::awaitable<std::expected<DumpKeyLines, AppError>> check_psql_commands_blocking(command::Runtime& runtime, std::string path,
                                                                                  std::shared_ptr<CancelSignal> cancel) {
    auto check = [path = std::move(path), cancel] { return check_psql_commands(path, *cancel); };
    auto checked = co_await command::run_blocking_caught(runtime, std::move(check));
    if (!checked) co_return std::unexpected(app_error_from_message("The backup file cannot be read."));
    co_return std::move(*checked);
}

}  // namespace

model::ReadResult<RestoreOptions> RestoreOptions::from_arg(const model::Json& value) {
    return model::read_json_value<RestoreOptions>(value);
}

std::expected<void, AppError> check_restore_target(const model::ConnectionConfig& config) {
    if (config.read_only) return std::unexpected(app_error_from_message(std::string(restore_read_only)));
    return postgres::validate_connection_target(config);
}

asio::awaitable<std::expected<RestoreResult, AppError>> restore_run(command::Runtime& runtime, model::ConnectionConfig config,
                                                                    RestoreOptions options, std::shared_ptr<CancelSignal> cancel) {
    if (auto target = check_restore_target(config); !target) co_return std::unexpected(std::move(target.error()));
    const BackupFile& file = options.file;
    auto fresh = co_await inspect_backup_file(runtime, file.path);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    if (fresh->format != file.format || fresh->bytes != file.bytes) {
        co_return std::unexpected(app_error_from_message("The backup changed after selection. Choose the file again."));
    }

    std::optional<platform::TemporaryFile> selection;
    if (options.selected) {
        const std::set<std::uint32_t> wanted(options.selected->begin(), options.selected->end());
        auto listing = co_await race_preparation(list_backup_toc(runtime, file, options.tool_path), cancel);
        if (!listing) co_return std::unexpected(std::move(listing.error()));
        std::vector<BackupContentEntry> kept;
        for (auto& entry : *listing) {
            if (wanted.contains(entry.id)) kept.push_back(std::move(entry));
        }
        if (kept.empty() || kept.size() != wanted.size()) {
            co_return std::unexpected(
                app_error_from_message("Select at least one object from this backup. Read its contents again if the backup changed."));
        }
        auto written = write_selection(kept);
        if (!written) co_return std::unexpected(std::move(written.error()));
        selection = std::move(*written);
    }

    const bool plain = file.format == BackupFormat::plain;
    auto jobs = parallel_jobs(options.jobs, tunnel_enabled(config));
    if (!jobs) co_return std::unexpected(std::move(jobs.error()));
    std::vector<std::string> arguments = {"--no-password"};
    if (*jobs) {
        if (file.format != BackupFormat::custom && file.format != BackupFormat::directory) {
            co_return std::unexpected(app_error_from_message("Parallel restore requires a custom or directory archive."));
        }
        arguments.push_back("--jobs=" + std::to_string(**jobs));
    } else if (!plain) {
        arguments.emplace_back("--single-transaction");
    } else {
        auto scan = [path = file.path] { return scan_restore_script(path); };
        auto single = co_await command::run_blocking_caught(runtime, std::move(scan));
        if (!single || *single) arguments.emplace_back("--single-transaction");
    }
    const std::string path_text = text::utf8_lossy(file.path);
    DumpKeyLines dump_key_lines;
    if (!plain) {
        if (options.clean && options.content == BackupContent::data) {
            co_return std::unexpected(app_error_from_message("Dropping objects is unavailable for a data-only restore."));
        }
        arguments.emplace_back("--exit-on-error");
        content_arguments(options.content, arguments);
        if (options.clean) {
            arguments.emplace_back("--clean");
            arguments.emplace_back("--if-exists");
        }
        if (!options.include_owner) arguments.emplace_back("--no-owner");
        if (!options.include_privileges) arguments.emplace_back("--no-privileges");
        if (selection) arguments.push_back("--use-list=" + selection->path().string());
        arguments.emplace_back("--");
        arguments.push_back(path_text);
    } else {
        if (options.content != BackupContent::all || options.clean) {
            co_return std::unexpected(app_error_from_message("SQL backups run as written. Select all contents and disable dropping objects."));
        }
        // A script holding psql commands is refused with its line before psql
        // starts; psql's restricted mode is what keeps any it runs from
        // starting programs, writing files or reaching other servers. The
        // whole script is read, so a cancel answers at once and stops the scan.
        auto checked = co_await race_preparation(check_psql_commands_blocking(runtime, file.path, cancel), cancel);
        if (!checked) co_return std::unexpected(std::move(checked.error()));
        dump_key_lines = std::move(*checked);
        arguments.emplace_back("--no-psqlrc");
        arguments.emplace_back("--set=ON_ERROR_STOP=1");
        arguments.emplace_back("--quiet");
    }

    const std::string program_name = plain ? "psql" : "pg_restore";
    auto program = find_tool_program(program_name, options.tool_path);
    if (!program) co_return std::unexpected(std::move(program.error()));

    auto prepared = co_await prepare_tool_connection(std::move(config), cancel);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    const model::ConnectionConfig& resolved = prepared->config;

    auto settings = platform::create_temporary_folder(fs::temp_directory_path(), ".tmp");
    if (!settings) co_return std::unexpected(app_error_from_message(std::string(tool_settings_failed)));
    auto prepared_command = tool_command(*program, resolved, prepared->port(), prepared->relay.relayed(), settings->path());
    if (!prepared_command) co_return std::unexpected(std::move(prepared_command.error()));
    ToolCommand& command = *prepared_command;
    add_tool_arguments(command, std::move(arguments));
    std::expected<ToolExit, AppError> exit;
    if (plain) {
        exit = co_await run_restricted_script(runtime, std::move(command), settings->path(), file.path,
                                              std::move(dump_key_lines), cancel);
    } else {
        command.streams.output = platform::ChildStream::null_device;
        auto started = start_tool(command);
        if (!started) co_return std::unexpected(app_error_from_message("Cannot start " + program_name + ". Check its executable path and permissions."));
        if (!started->error) co_return std::unexpected(app_error_from_message("Cannot read restore diagnostics."));
        exit = co_await wait_for_tool(*started, cancel, std::move(started->error));
    }
    if (!exit) co_return std::unexpected(std::move(exit.error()));
    std::string warnings = redact_tool_diagnostics(std::move(exit->diagnostics), resolved);
    if (exit->status != 0) co_return std::unexpected(app_error_from_message("Restore failed. " + warnings));
    co_return RestoreResult{std::move(warnings)};
}

}  // namespace sorvel::pg_tools
