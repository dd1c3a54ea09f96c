/*
 * Runs pg_dump or pg_dumpall as a child process and moves its output into place once it is
 * complete. backup_arguments checks the options and the connection and builds the argument list
 * before anything touches the disk. backup_run then finds the program, makes a temporary folder
 * beside the destination, prepares the connection, and starts and awaits the tool. settle_output
 * measures the result, and the rename comes last, after a zero exit status and a nonzero size. The
 * first failure ends the run with an AppError.
 */
#include "pg_tools/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "model/record_form.hpp"
#include "pg_tools/tool_connection.hpp"
#include "pg_tools/tool_programs.hpp"
#include "pg_tools/tool_runner.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/temporary_file.hpp"
#include "common/utf8.hpp"
#include "postgres/connection_target.hpp"

namespace sorvel::model {

template <>
struct Record<pg_tools::BackupOptions> {
    static constexpr std::string_view expecting = "struct BackupOptions";
    static constexpr bool strict = false;
    // Leaving out globals asks for an ordinary dump; the path and the job count may be missing
    // too.
    static constexpr auto members = std::tuple{
        Member{"scope", &pg_tools::BackupOptions::scope, Presence::required},
        Member{"includeOwner", &pg_tools::BackupOptions::include_owner, Presence::required},
        Member{"includePrivileges", &pg_tools::BackupOptions::include_privileges, Presence::required},
        Member{"pgDumpPath", &pg_tools::BackupOptions::pg_dump_path, Presence::optional},
        Member{"content", &pg_tools::BackupOptions::content, Presence::required},
        Member{"format", &pg_tools::BackupOptions::format, Presence::required},
        Member{"jobs", &pg_tools::BackupOptions::jobs, Presence::optional},
        Member{"globals", &pg_tools::BackupOptions::globals, Presence::defaulted},
    };
};
// Specialized inside sorvel::model because a template must be specialized in a namespace that
// encloses it.
template <>
struct Form<pg_tools::BackupOptions> : RecordForm<pg_tools::BackupOptions> {};
template struct RecordForm<pg_tools::BackupOptions>;

}  // namespace sorvel::model

namespace sorvel::pg_tools {
namespace {

namespace fs = std::filesystem;

// The finished output: owner-only, measured, and (for a file) on stable storage.
std::expected<std::uint64_t, AppError> settle_output(const fs::path& output) {
    struct stat status {};
    if (::stat(output.c_str(), &status) != 0) return std::unexpected(app_error_from_message("Cannot inspect the finished backup."));
    const bool folder = S_ISDIR(status.st_mode);
    // A folder also needs the execute bit, or its owner could not enter it.
    if (::chmod(output.c_str(), folder ? 0700 : 0600) != 0) return std::unexpected(app_error_from_message("Cannot inspect the finished backup."));
    if (folder) return directory_archive_bytes(output.string());
    platform::FileDescriptor file(::open(output.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file || !platform::sync_file(file.get())) return std::unexpected(app_error_from_message("Cannot finish saving the backup."));
    // The size comes from the first stat; neither the mode change nor the sync alters it.
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace

model::ReadResult<BackupOptions> BackupOptions::from_arg(const model::Json& value) {
    return model::read_json_value<BackupOptions>(value);
}

// A missing ssh section counts as no tunnel.
bool tunnel_enabled(const model::ConnectionConfig& config) { return config.ssh && config.ssh->enabled; }

// The outer result carries a refusal; an empty inner value means no --jobs argument. Without a
// tunnel, 16 passes and 17 is refused.
std::expected<std::optional<unsigned>, AppError> parallel_jobs(std::optional<std::uint8_t> jobs, bool tunnelled) {
    if (!jobs) return std::nullopt;
    if (*jobs == 0) return std::unexpected(app_error_from_message("Choose between 1 and 16 parallel jobs."));
    // Decided before the tunnel check, so one job is accepted through a tunnel as well.
    if (*jobs == 1) return std::nullopt;
    if (tunnelled) return std::unexpected(app_error_from_message("Parallel jobs are unavailable through an SSH tunnel. Use one job."));
    if (*jobs > max_parallel_jobs) return std::unexpected(app_error_from_message("Choose between 1 and 16 parallel jobs."));
    return static_cast<unsigned>(*jobs);
}

std::expected<std::vector<std::string>, AppError> backup_arguments(const model::ConnectionConfig& config,
                                                                   const BackupOptions& options) {
    if (auto scope = validate_ddl_scope(options.scope); !scope) return std::unexpected(std::move(scope.error()));
    if (auto target = postgres::validate_connection_target(config); !target) return std::unexpected(std::move(target.error()));
    auto jobs = parallel_jobs(options.jobs, tunnel_enabled(config));
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    if (options.globals) {
        // *jobs is the inner optional, so asking for one job still passes here while two or more
        // do not.
        if (options.format != BackupFormat::plain || *jobs) {
            return std::unexpected(app_error_from_message("Roles and tablespaces are saved as one SQL script."));
        }
        // A fixed list: scope, owner, privilege and content choices have no effect on a globals
        // backup.
        return std::vector<std::string>{"--globals-only", "--no-role-passwords", "--no-password", "--encoding=UTF8"};
    }
    if (*jobs && options.format != BackupFormat::directory) {
        return std::unexpected(app_error_from_message("Parallel backup requires the directory format."));
    }
    std::vector<std::string> arguments;
    // Reuses the DDL export's arguments without its two fixed choices. A leftover --schema-only
    // would keep table data out of the backup; format and content are added from the options
    // below.
    for (auto& argument : pg_dump_arguments({options.scope, options.include_owner, options.include_privileges, std::nullopt})) {
        if (argument != "--schema-only" && argument != "--format=plain") arguments.push_back(std::move(argument));
    }
    arguments.push_back("--format=" + std::string(format_name(options.format)));
    // The first star opens the expected, the second the optional inside it.
    if (*jobs) arguments.push_back("--jobs=" + std::to_string(**jobs));
    content_arguments(options.content, arguments);
    return arguments;
}

// Arguments other than the runtime are taken by value, so they live in the coroutine across its
// suspensions. The runtime is a reference and must outlive the run.
asio::awaitable<std::expected<BackupResult, AppError>> backup_run(command::Runtime& runtime, model::ConnectionConfig config,
                                                                  BackupOptions options, std::string destination,
                                                                  std::shared_ptr<CancelSignal> cancel) {
    auto arguments = backup_arguments(config, options);
    if (!arguments) co_return std::unexpected(std::move(arguments.error()));
    const std::string program_name = options.globals ? "pg_dumpall" : "pg_dump";
    auto program = find_tool_program(program_name, options.pg_dump_path);
    if (!program) co_return std::unexpected(std::move(program.error()));

    const fs::path target(destination);
    const fs::path folder = target.parent_path();
    struct stat status {};
    // A bare name such as "db.dump" has an empty parent path and is refused, as is a parent that
    // is not a folder.
    if (folder.empty() || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        co_return std::unexpected(app_error_from_message("Choose an existing folder for the backup."));
    }
    // The other formats may replace an existing file, but a directory backup must not meet
    // anything at its target.
    if (options.format == BackupFormat::directory && ::stat(target.c_str(), &status) == 0) {
        co_return std::unexpected(app_error_from_message("A directory backup needs a new folder name. Nothing was replaced."));
    }
    // Created in the destination's own folder so that the final rename stays within one file
    // system.
    auto work_folder = platform::create_temporary_folder(folder, ".tmp", 0755);
    if (!work_folder) co_return std::unexpected(app_error_from_message("Cannot create the backup in the selected folder."));
    const fs::path output = work_folder->path() / "backup";
    arguments->push_back("--file=" + output.string());

    // config is moved from here on; later steps use the resolved copy inside prepared, which also
    // holds the relay and must stay alive while the tool runs.
    auto prepared = co_await prepare_tool_connection(std::move(config), cancel);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    const model::ConnectionConfig& resolved = prepared->config;

    // Held until the coroutine ends, since the command is built around this folder's path.
    auto settings = platform::create_temporary_folder(fs::temp_directory_path(), ".tmp");
    if (!settings) co_return std::unexpected(app_error_from_message(std::string(tool_settings_failed)));
    auto prepared_command = tool_command(*program, resolved, prepared->port(), prepared->relay.relayed(), settings->path());
    if (!prepared_command) co_return std::unexpected(std::move(prepared_command.error()));
    ToolCommand& command = *prepared_command;
    add_tool_arguments(command, std::move(*arguments));
    // The backup goes to --file, so standard output is discarded and diagnostics come from the
    // error stream.
    command.streams.output = platform::ChildStream::null_device;
    auto started = start_tool(command);
    if (!started) co_return std::unexpected(app_error_from_message("Cannot start " + program_name + ". Check its executable path and permissions."));
    if (!started->error) co_return std::unexpected(app_error_from_message("Cannot read backup diagnostics."));
    auto exit = co_await wait_for_tool(*started, cancel, std::move(started->error));
    if (!exit) co_return std::unexpected(std::move(exit.error()));
    // Redacted before either use, because the text ends up in the failure message or in the
    // successful result.
    std::string warnings = redact_tool_diagnostics(std::move(exit->diagnostics), resolved);
    if (exit->status != 0) co_return std::unexpected(app_error_from_message("Backup failed. " + warnings));

    auto settle = [output] { return settle_output(output); };
    auto settled = co_await command::run_blocking_caught(runtime, std::move(settle));
    // Two layers: the outer result tells whether the blocking call itself ran through, the inner
    // one what settle_output returned.
    if (!settled) co_return std::unexpected(app_error_from_message("Cannot inspect the finished backup."));
    if (!*settled) co_return std::unexpected(std::move(settled->error()));
    const std::uint64_t bytes = **settled;
    // A zero exit status is not enough: an empty output stops here, with the destination still
    // untouched.
    if (bytes == 0) co_return std::unexpected(app_error_from_message(program_name + " produced an empty backup."));
    // Captures copies of both paths, so the job does not depend on the coroutine's locals.
    auto replace = [output, target] { return platform::rename_into_place(output, target).has_value(); };
    auto replaced = co_await command::run_blocking_caught(runtime, std::move(replace));
    if (!replaced || !*replaced) co_return std::unexpected(app_error_from_message("Cannot replace the selected backup file."));
    // A path may hold bytes that are not UTF-8, so it is converted for the result. Warnings can
    // accompany a successful backup.
    co_return BackupResult{text::utf8_lossy(destination), bytes, std::move(warnings)};
}

}  // namespace sorvel::pg_tools
