/*
 * Runs pg_dump for a whole database, one schema or one table and puts the resulting SQL at a
 * chosen destination. ddl_export_run checks the request, resolves the credentials and creates a
 * temporary file beside the destination. supervised_run then opens the relay, starts the tool and
 * copies its output into that file while collecting its diagnostics, all under one deadline. The
 * file is renamed over the destination only after exit status 0, nonempty output and a sync, so a
 * failure before that leaves the destination as it was.
 */
#include "pg_tools/ddl_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/deadline.hpp"
#include "common/text_rules.hpp"
#include "model/record_form.hpp"
#include "pg_tools/tool_programs.hpp"
#include "pg_tools/tool_runner.hpp"
#include "platform/atomic_file.hpp"
#include "platform/temporary_file.hpp"
#include "common/utf8.hpp"
#include "postgres/connection_target.hpp"
#include "secret_sources/credential_sources.hpp"
#include "ssh/tool_relay.hpp"

namespace sorvel::model {

using enum Presence;

// The database scope has no fields of its own; the tag alone identifies it.
template <>
struct Record<pg_tools::DatabaseScope> {
    static constexpr std::string_view expecting = "unit variant DdlScope::Database";
    static constexpr bool strict = false;
    static constexpr std::tuple<> members{};
};
template <>
struct Record<pg_tools::SchemaScope> {
    static constexpr std::string_view expecting = "struct variant DdlScope::Schema";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{Member{"schema", &pg_tools::SchemaScope::schema, required}};
};
template <>
struct Record<pg_tools::TableScope> {
    static constexpr std::string_view expecting = "struct variant DdlScope::Table";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"schema", &pg_tools::TableScope::schema, required},
        Member{"table", &pg_tools::TableScope::table, required},
    };
};
// The tag sits beside the fields of the chosen scope, as in
// {"kind":"table","schema":"public","table":"users"}.
template <>
struct Union<pg_tools::DdlScope> {
    using Alternatives = pg_tools::DdlScope::variant;
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view expecting = "internally tagged enum DdlScope";
    static constexpr std::array<std::string_view, 3> names{"database", "schema", "table"};
    static constexpr bool numeric_tag = false;
};
template <>
struct Record<pg_tools::DdlExportOptions> {
    static constexpr std::string_view expecting = "struct DdlExportOptions";
    static constexpr bool strict = false;
    // The keys are camel case, unlike the C++ members. Only pgDumpPath may be left out; both flags
    // have to be given.
    static constexpr auto members = std::tuple{
        Member{"scope", &pg_tools::DdlExportOptions::scope, required},
        Member{"includeOwner", &pg_tools::DdlExportOptions::include_owner, required},
        Member{"includePrivileges", &pg_tools::DdlExportOptions::include_privileges, required},
        Member{"pgDumpPath", &pg_tools::DdlExportOptions::pg_dump_path, optional},
    };
};
template <>
struct Form<pg_tools::DdlExportOptions> : RecordForm<pg_tools::DdlExportOptions> {};
template <>
struct Record<pg_tools::BackupResult> {
    static constexpr std::string_view expecting = "struct BackupResult";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"path", &pg_tools::BackupResult::path, required},
        Member{"bytes", &pg_tools::BackupResult::bytes, required},
        Member{"warnings", &pg_tools::BackupResult::warnings, required},
    };
};

template struct UnionForm<pg_tools::DdlScope>;
template struct RecordForm<pg_tools::DdlExportOptions>;
template struct RecordForm<pg_tools::BackupResult>;

}  // namespace sorvel::model

namespace sorvel::pg_tools {
namespace {

namespace fs = std::filesystem;

// The limit counts bytes, not characters. A NUL is refused because a program argument ends at the
// first one, which would silently shorten the name.
bool scope_name_valid(const std::string& name) {
    return !name.empty() && name.size() <= max_scope_name_bytes && name.find('\0') == std::string::npos;
}

// Writes a quoted SQL identifier, doubling each inner quote: a"b becomes "a""b". pg_dump reads its
// --schema and --table values as patterns, and the quotes make it take upper case and characters
// such as * literally.
std::string quoted_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// A bare destination such as "out.sql" has an empty parent path and is refused here, not taken as
// the current folder.
bool folder_exists(const fs::path& folder) {
    struct stat status {};
    return !folder.empty() && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The warnings are what the tool wrote to its diagnostics although it succeeded; they may be
// empty.
struct DdlRun {
    std::uint64_t bytes = 0;
    std::string warnings;
};

// Copies standard output into the file, one byte past the limit at most.
asio::awaitable<std::expected<std::uint64_t, AppError>> copy_output(platform::UniqueFd output, int file) {
    const int flags = ::fcntl(output.get(), F_GETFL);
    if (flags < 0 || ::fcntl(output.get(), F_SETFL, flags | O_NONBLOCK) != 0) co_return std::unexpected(app_error_from_message("Cannot write the DDL export."));
    asio::posix::stream_descriptor reader(co_await asio::this_coro::executor, output.release());
    std::array<char, 8192> buffer{};
    std::uint64_t copied = 0;
    for (;;) {
        // Lets the copy go one byte past the limit, which is what tells a full export from one
        // that is too large. With copied equal to max_ddl_bytes, room is 1; one more byte makes it
        // 0 and ends the loop. copied cannot exceed max_ddl_bytes + 1, so the subtraction does not
        // wrap.
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), max_ddl_bytes + 1 - copied));
        if (room == 0) break;
        std::error_code error;
        const std::size_t count = co_await reader.async_read_some(asio::buffer(buffer.data(), room),
                                                                  asio::redirect_error(asio::use_awaitable, error));
        // Bytes that arrived are written before the error is examined, so none are lost when the
        // stream ends.
        if (count > 0) {
            if (!platform::write_file_all(file, std::string_view(buffer.data(), count))) {
                co_return std::unexpected(app_error_from_message("Cannot write the DDL export."));
            }
            copied += count;
        }
        if (error == asio::error::eof) break;
        if (error) co_return std::unexpected(app_error_from_message("Cannot write the DDL export."));
    }
    // Reached after end of file or with no room left. Exactly max_ddl_bytes passes; the extra byte
    // fails.
    if (copied > max_ddl_bytes) co_return std::unexpected(app_error_from_message("DDL export exceeded its 100 MiB output limit."));
    if (!platform::sync_file(file)) co_return std::unexpected(app_error_from_message("Cannot finish writing the DDL export."));
    co_return copied;
}

// Replaces the reader's own error with one that names pg_dump. Truncated diagnostics are not an
// error here; the caller adds a note about them.
asio::awaitable<std::expected<KeptDiagnostics, AppError>> read_errors(platform::UniqueFd error) {
    auto kept = co_await read_kept_diagnostics(std::move(error));
    if (!kept) co_return std::unexpected(app_error_from_message("Cannot read pg_dump diagnostics."));
    co_return std::move(*kept);
}

// Runs the tool once and returns the byte count and its diagnostics. The arguments are references,
// so the caller must keep them alive until the coroutine ends. The relay, the settings folder and
// the writer are locals, and on the successful path they last beyond the tool's exit.
asio::awaitable<std::expected<DdlRun, AppError>> supervised_run(const std::string& program, const model::ConnectionConfig& config,
                                                               const DdlExportOptions& options, const platform::TemporaryFile& output) {
    using namespace asio::experimental::awaitable_operators;
    auto relay = co_await ssh::open_tool_relay(config);
    if (!relay) co_return std::unexpected(std::move(relay.error()));
    // This port goes into both the connection string and the environment, so the two agree on
    // where the tool connects.
    const std::uint16_t port = relay->relayed() ? relay->port() : config.port;

    ToolCommand command;
    command.program = program;
    command.arguments = {program};
    for (auto& argument : pg_dump_arguments(options)) command.arguments.push_back(std::move(argument));
    command.arguments.push_back("--dbname=" + tool_conninfo(config, port, relay->relayed()));
    // The environment is built from this folder's path, so the object is held for the rest of the
    // function instead of being dropped once the tool has started.
    auto settings = platform::create_temporary_folder(fs::temp_directory_path(), ".tmp");
    if (!settings) co_return std::unexpected(app_error_from_message(std::string(tool_settings_failed)));
    auto environment = tool_environment(config, port, settings->path());
    if (!environment) co_return std::unexpected(std::move(environment.error()));
    command.environment = std::move(*environment);
    command.own_group = false;
    auto started = start_tool(command);
    if (!started) co_return std::unexpected(app_error_from_message("Cannot start pg_dump. Check the executable path and permissions."));
    if (!started->output) co_return std::unexpected(app_error_from_message("Cannot read pg_dump output."));
    if (!started->error) co_return std::unexpected(app_error_from_message("Cannot read pg_dump errors."));

    // Opens the temporary file a second time, by its path, and refuses a symbolic link as the last
    // component.
    platform::FileDescriptor writer(::open(output.path().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat first {};
    struct stat second {};
    // Device and inode together identify a file. If they differ, the path no longer names the file
    // that output holds, and the export would be written somewhere other than the file synced
    // later.
    if (!writer || ::fstat(output.fd(), &first) != 0 || ::fstat(writer.get(), &second) != 0 || first.st_dev != second.st_dev ||
        first.st_ino != second.st_ino) {
        co_return std::unexpected(app_error_from_message("Cannot open the temporary DDL file."));
    }
    // Read together, because a tool waiting on a full diagnostics pipe would stop producing SQL
    // and the copy would not end.
    auto both = co_await (copy_output(std::move(started->output), writer.get()) && read_errors(std::move(started->error)));
    auto& copied = std::get<0>(both);
    auto& kept = std::get<1>(both);
    // An export over the size limit leaves here, before the exit status is awaited: its output was
    // not read to the end, so the tool may still be trying to write.
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    if (!kept) co_return std::unexpected(std::move(kept.error()));
    auto status = co_await platform::wait_for_exit(*started->guard);
    if (!status) co_return std::unexpected(app_error_from_message("Cannot wait for pg_dump to finish."));

    // Redaction is done before the text goes into either the failure message or the warnings, both
    // of which leave this function.
    std::string text = redact_tool_diagnostics(std::string(text::trim(text::utf8_lossy(kept->bytes))), config);
    // The note about omitted diagnostics gets a line of its own, or stands alone when no other
    // text is left.
    if (kept->truncated) text += (text.empty() ? "" : "\n") + std::string(diagnostics_omitted);
    // The status is tested before the empty output, so a tool that failed without writing any SQL
    // is reported with its diagnostics.
    if (*status != 0) co_return std::unexpected(app_error_from_message("DDL export failed. " + text));
    if (*copied == 0) co_return std::unexpected(app_error_from_message("pg_dump returned no DDL. The destination was not changed."));
    co_return DdlRun{*copied, std::move(text)};
}

}  // namespace

model::ReadResult<DdlExportOptions> DdlExportOptions::from_arg(const model::Json& value) {
    return model::read_json_value<DdlExportOptions>(value);
}

std::expected<void, AppError> validate_ddl_scope(const DdlScope& scope) {
    // The branch is picked at compile time for each scope type. A table needs both names to be
    // valid; the database scope has no name to check and passes.
    const bool valid = std::visit(
        [](const auto& variant) {
            using V = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<V, SchemaScope>) return scope_name_valid(variant.schema);
            else if constexpr (std::is_same_v<V, TableScope>) return scope_name_valid(variant.schema) && scope_name_valid(variant.table);
            else return true;
        },
        static_cast<const DdlScope::variant&>(scope));
    if (!valid) return std::unexpected(app_error_from_message("Select a valid schema or table for DDL export."));
    return {};
}

// Builds only the options that follow from the request; supervised_run puts the program in front
// and adds the connection afterwards. The names are not checked here, so validate_ddl_scope has to
// run first.
std::vector<std::string> pg_dump_arguments(const DdlExportOptions& options) {
    // --no-password makes pg_dump fail instead of prompting, and the lock timeout makes it give up
    // after ten seconds when another session holds a conflicting table lock.
    std::vector<std::string> arguments = {"--schema-only", "--format=plain", "--no-password", "--encoding=UTF8",
                                          "--lock-wait-timeout=10s"};
    if (!options.include_owner) arguments.emplace_back("--no-owner");
    if (!options.include_privileges) arguments.emplace_back("--no-privileges");
    if (const auto* schema = std::get_if<SchemaScope>(&options.scope)) {
        // With strict names pg_dump fails when a pattern matches nothing. The quotes are part of
        // the argument: the schema Sales gives --schema="Sales" and keeps its capital letter.
        arguments.emplace_back("--strict-names");
        arguments.push_back("--schema=" + quoted_name(schema->schema));
    } else if (const auto* table = std::get_if<TableScope>(&options.scope)) {
        arguments.emplace_back("--strict-names");
        // Schema and table are quoted separately with the dot between them. The table v1.2 in
        // public gives "public"."v1.2", where the inner dot belongs to the name.
        arguments.push_back("--table=" + quoted_name(table->schema) + "." + quoted_name(table->table));
    }
    return arguments;
}

asio::awaitable<std::expected<BackupResult, AppError>> ddl_export_run(command::Runtime& runtime, model::ConnectionConfig config,
                                                                      DdlExportOptions options, std::string destination) {
    (void)runtime;
    // The scope, the target and the program are checked before any credentials are resolved, so a
    // bad request ends early.
    if (auto scope = validate_ddl_scope(options.scope); !scope) co_return std::unexpected(std::move(scope.error()));
    if (auto target = postgres::validate_connection_target(config); !target) co_return std::unexpected(std::move(target.error()));
    auto program = find_tool_program("pg_dump", options.pg_dump_path);
    if (!program) co_return std::unexpected(std::move(program.error()));
    // config is moved from here; the code below uses the resolved one.
    auto resolved = co_await secret_sources::resolve_credential_sources(std::move(config));
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    const fs::path target(destination);
    const fs::path folder = target.parent_path();
    if (!folder_exists(folder)) co_return std::unexpected(app_error_from_message("Choose an existing folder for the DDL file."));
    // Created in the destination's own folder because a rename cannot cross file systems. Mode
    // 0600 limits the file to its owner, and a rename does not change the mode.
    auto output = platform::create_temporary_file(folder, ".tmp", 0600);
    if (!output) co_return std::unexpected(app_error_from_message("Cannot create the DDL file in the selected folder."));

    // An empty outer result means the deadline passed; the inner one holds the error of the run.
    // output belongs to this function, so it outlives the run in either case.
    auto run = co_await with_deadline(supervised_run(*program, *resolved, options, *output), ddl_time_limit);
    if (!run) co_return std::unexpected(app_error_from_message("DDL export timed out after two minutes. The destination was not changed."));
    if (!*run) co_return std::unexpected(std::move(run->error()));
    // Synced before the rename, so that after a crash the destination does not name a file whose
    // data had not reached the disk.
    if (!platform::sync_file(output->fd())) co_return std::unexpected(app_error_from_message("Cannot finish saving the DDL file."));
    if (!platform::rename_into_place(output->path(), target)) {
        co_return std::unexpected(app_error_from_message("Cannot replace the selected DDL file. Check folder permissions."));
    }
    // Called only once the rename has succeeded, when the temporary path no longer exists. On the
    // earlier returns output still owns that path.
    output->release();
    // The reported path is made valid UTF-8, so for a destination with other bytes it can differ
    // from the real file name.
    co_return BackupResult{text::utf8_lossy(destination), (*run)->bytes, std::move((*run)->warnings)};
}

}  // namespace sorvel::pg_tools
