/*
 * Builds the command for a PostgreSQL client program, starts it and sees it through to its end.
 * tool_command combines the connection string, passed as an argument, with an environment that
 * points to a password file written into the settings folder; start_tool then spawns the child
 * under a guard. wait_for_tool races the program's end against the cancel signal and a time limit,
 * and stops the program when either of those wins. begin_tool_operation and ToolRegistration keep
 * at most one entry per window in the shared map, which is where a cancel request finds the
 * signal.
 */
#include "pg_tools/tool_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/deadline.hpp"
#include "common/text_rules.hpp"
#include "common/utf8.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/temporary_file.hpp"

namespace sorvel::pg_tools {
namespace {

// The longest pause between two looks at the cancel signal, so a cancellation is noticed after
// about this time.
constexpr auto cancel_poll_interval = std::chrono::milliseconds(20);

// Quotes a value for a libpq connection string, where backslash and single quote need a backslash:
// it's becomes 'it\'s'. The quotes also keep spaces and empty values intact.
std::string quoted_value(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string_view ssl_mode(model::TlsMode mode) {
    switch (mode) {
        case model::TlsMode::disable: return "disable";
        case model::TlsMode::prefer: return "prefer";
        case model::TlsMode::verify: return "verify-full";
        case model::TlsMode::verifyca: return "verify-ca";
        case model::TlsMode::require: return "require";
    }
    // Reached only by a value outside the enumeration.
    return "prefer";
}

std::string_view channel_binding(std::optional<model::ChannelBindingMode> mode) {
    if (!mode) return "prefer";
    switch (*mode) {
        case model::ChannelBindingMode::disable: return "disable";
        case model::ChannelBindingMode::prefer: return "prefer";
        case model::ChannelBindingMode::require: return "require";
    }
    return "prefer";
}

bool set_nonblocking(int fd) {
    // The present flags are read first so that setting O_NONBLOCK leaves the others as they were.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// SIGINT to the program's group, SIGKILL to group and program after the grace period; then its exit is collected.
asio::awaitable<void> stop_tool(StartedTool& tool) {
    // A negative process id in kill addresses the whole process group, so helpers the program
    // started in its group get the signal too.
    auto& guard = *tool.guard;
    if (!guard.running()) co_return;
    ::kill(-guard.pid(), SIGINT);
    auto exited = co_await with_deadline(platform::wait_for_exit(guard), tool_interrupt_grace);
    // Only a confirmed exit within the grace period ends the stop here; a timeout or a failed wait
    // goes on to the forced kill.
    if (exited && *exited) co_return;
    // Checked again after the wait, because the id of a process that was already collected may
    // belong to another one.
    if (!guard.running()) co_return;
    ::kill(-guard.pid(), SIGKILL);
    ::kill(guard.pid(), SIGKILL);
    (void)co_await platform::wait_for_exit(guard);
}

asio::awaitable<std::expected<ToolExit, AppError>> finish_tool(StartedTool& tool, platform::UniqueFd error) {
    // The diagnostics are read to their end before the exit is awaited. The other way round, a
    // program with much to say would block on a full pipe and never exit.
    auto diagnostics = co_await read_tool_diagnostics(std::move(error));
    if (!diagnostics) co_return std::unexpected(std::move(diagnostics.error()));
    auto status = co_await platform::wait_for_exit(*tool.guard);
    if (!status) co_return std::unexpected(app_error_from_message("Cannot wait for the PostgreSQL tool."));
    co_return ToolExit{*status, std::move(*diagnostics)};
}

}  // namespace

// May be called more than once: the first call clears operations_ and later ones return at once.
void ToolRegistration::release() {
    if (!operations_) return;
    auto running = operations_->running.lock();
    if (running) {
        auto entry = (*running)->find(label_);
        // The entry goes only when it carries this registration's own signal, so another
        // operation's entry under the same label would stay.
        if (entry != (*running)->end() && entry->second.cancel.lock() == cancel_) (*running)->erase(entry);
    }
    operations_ = nullptr;
}

std::expected<ToolRegistration, AppError> begin_tool_operation(ToolOperations& operations, const std::string& window_label,
                                                               const std::string& request_id) {
    // The lock is held from the lookup to the insertion, so two requests for one window cannot
    // both find it free.
    auto running = operations.running.lock();
    if (!running) return std::unexpected(app_error_from_message(tools_unavailable));
    if ((*running)->contains(window_label)) return std::unexpected(app_error_from_message(tool_already_running));
    // The map keeps only a weak reference; the registration returned below holds the signal, and a
    // cancel request finds nothing once its last holder is gone.
    auto cancel = std::make_shared<CancelSignal>();
    (*running)->emplace(window_label, RunningTool{request_id, cancel});
    return ToolRegistration(operations, window_label, std::move(cancel));
}

// Joins quoted key=value pairs with spaces, as in host='db' port='5432' dbname='app'. The password
// is left out, since other local processes may see a program's arguments; it travels in the
// password file instead.
std::string tool_conninfo(const model::ConnectionConfig& config, std::uint16_t port, bool relayed) {
    std::vector<std::pair<std::string_view, std::string>> pairs = {
        {"host", std::string(text::trim(config.host))},
        {"port", std::to_string(port)},
        {"dbname", std::string(text::trim(config.database))},
        {"user", std::string(text::trim(config.user))},
        {"sslmode", std::string(ssl_mode(config.tls))},
        {"channel_binding", std::string(channel_binding(config.channel_binding))},
        {"connect_timeout", "10"},
        {"application_name", "Sorvel PostgreSQL Tools"},
    };
    // hostaddr sets the address that is dialled, while host stays the real name, which libpq still
    // uses to verify the server certificate and to look up the password.
    if (relayed) pairs.emplace_back("hostaddr", "127.0.0.1");
    if (config.ssl_root_cert && !config.ssl_root_cert->empty()) pairs.emplace_back("sslrootcert", *config.ssl_root_cert);
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += ' ';
        out += std::string(key) + "=" + quoted_value(value);
    }
    return out;
}

std::vector<std::string> scrubbed_environment() {
    std::vector<std::string> kept;
    for (auto& entry : platform::current_environment()) {
        // Inherited PG variables would supply libpq settings that the connection string does not
        // name, so each entry with that prefix is dropped.
        if (entry.starts_with("PG") || entry.starts_with("LC_ALL=")) continue;
        kept.push_back(std::move(entry));
    }
    // The C locale keeps the programs' messages untranslated. This entry must stay last, because
    // tool_environment removes it with pop_back.
    kept.emplace_back("LC_ALL=C");
    return kept;
}

namespace {

// One field of a libpq password-file line: "\" and ":" escaped, and "*" too
// where it would otherwise match anything.
std::string passfile_field(std::string_view value, bool wildcard_escaped) {
    std::string out;
    for (char c : value) {
        // In a matching field a:b* becomes a\:b\*. In the password the star has no special meaning
        // and stays bare, giving a\:b*.
        if (c == '\\' || c == ':' || (wildcard_escaped && c == '*')) out += '\\';
        out += c;
    }
    return out;
}

bool holds_line_break(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// Writes one line per host in the form host:port:database:user:password. For the host
// "db1,/run/pg" and port 5432 that makes three lines, for db1, /run/pg and localhost, which differ
// only in the first field. The fields are trimmed just as in tool_conninfo, because the lookup
// compares them with the connection's values; the password is taken exactly as given.
std::expected<std::string, AppError> tool_passfile_text(const model::ConnectionConfig& config, std::uint16_t port) {
    const std::string host(text::trim(config.host));
    const std::string database(text::trim(config.database));
    const std::string user(text::trim(config.user));
    for (std::string_view value : {std::string_view(host), std::string_view(database), std::string_view(user),
                                   std::string_view(config.password)}) {
        // The file format has no escape for a line break, so one inside a value would end the
        // entry and start another.
        if (holds_line_break(value)) return std::unexpected(app_error_from_message(std::string(tool_line_break)));
    }
    // Comes after the line break test, so bad values are reported even without a password. The
    // empty text still becomes a file, which keeps libpq from reading the user's own password
    // file.
    if (config.password.empty()) return std::string();
    // libpq looks a password up under each host of a list, and under
    // "localhost" for a socket folder.
    std::vector<std::string> hosts;
    // Splits at each comma and keeps empty parts: "a,,b" gives "a", "" and "b", and an empty host
    // gives one empty part.
    for (std::size_t from = 0;;) {
        const auto comma = host.find(',', from);
        hosts.push_back(host.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // An empty part means the default socket folder, a slash starts a socket path and "@" an
    // abstract socket; a single localhost line is added for all of them.
    if (std::ranges::any_of(hosts, [](const std::string& h) { return h.empty() || h.starts_with('/') || h.starts_with('@'); })) {
        hosts.emplace_back("localhost");
    }
    std::string text;
    const std::string rest = ":" + std::to_string(port) + ":" + passfile_field(database, true) + ":" +
                             passfile_field(user, true) + ":" + passfile_field(config.password, false) + "\n";
    for (const auto& each : hosts) {
        // Empty parts get no line of their own, since the localhost line stands for them.
        if (!each.empty()) text += passfile_field(each, true) + rest;
    }
    return text;
}

// Writes the password file, then builds the environment that names it. The file is created with
// O_EXCL, so a settings folder serves one call only; a second call with the same folder fails.
std::expected<std::vector<std::string>, AppError> tool_environment(const model::ConnectionConfig& config, std::uint16_t port,
                                                                   const std::filesystem::path& settings_folder) {
    auto entry = tool_passfile_text(config, port);
    if (!entry) return std::unexpected(std::move(entry.error()));
    const auto passfile = settings_folder / "passfile";
    platform::FileDescriptor file(::open(passfile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The mode given to open is narrowed by the umask, so it is set again here to be exactly 0600.
    // libpq ignores a password file that group or others can access.
    if (!file || ::fchmod(file.get(), 0600) != 0 || !platform::write_file_all(file.get(), *entry)) {
        return std::unexpected(app_error_from_message(std::string(tool_settings_failed)));
    }
    std::vector<std::string> environment = scrubbed_environment();
    environment.pop_back();  // LC_ALL comes last, after the libpq settings
    environment.push_back("PGPASSFILE=" + passfile.string());
    // Names a path inside the settings folder, so libpq does not fall back to the service file in
    // the user's home.
    environment.push_back("PGSERVICEFILE=" + (settings_folder / "no-servicefile").string());
    environment.emplace_back("PGSSLCERT=");
    environment.emplace_back("PGSSLKEY=");
    environment.emplace_back("LC_ALL=C");
    return environment;
}

std::expected<ToolCommand, AppError> tool_command(const std::string& program, const model::ConnectionConfig& config,
                                                  std::uint16_t port, bool relayed, const std::filesystem::path& settings_folder) {
    auto environment = tool_environment(config, port, settings_folder);
    if (!environment) return std::unexpected(std::move(environment.error()));
    ToolCommand command;
    command.program = program;
    // The first argument is the program's own name, as argv[0]; options added later through
    // add_tool_arguments follow the connection.
    command.arguments = {program, "--dbname=" + tool_conninfo(config, port, relayed)};
    command.environment = std::move(*environment);
    return command;
}

void add_tool_arguments(ToolCommand& command, std::vector<std::string> arguments) {
    for (auto& argument : arguments) command.arguments.push_back(std::move(argument));
}

// Any other content adds no option, which leaves the program at its default of schema and data
// together.
void content_arguments(BackupContent content, std::vector<std::string>& arguments) {
    if (content == BackupContent::schema) arguments.emplace_back("--schema-only");
    if (content == BackupContent::data) arguments.emplace_back("--data-only");
}

std::expected<StartedTool, int> start_tool(const ToolCommand& command) {
    auto child = platform::spawn_child_with(command.program, command.arguments, command.environment, command.streams,
                                            command.own_group);
    if (!child) return std::unexpected(child.error());
    StartedTool tool;
    // The guard takes over the process id before anything else is done with the child, so the
    // process has an owner from here on.
    tool.guard = std::make_unique<platform::ChildGuard>(child->pid, command.own_group);
    tool.input = std::move(child->input);
    tool.output = std::move(child->output);
    tool.error = std::move(child->error);
    return tool;
}

asio::awaitable<std::expected<KeptDiagnostics, int>> read_kept_diagnostics(platform::UniqueFd stream) {
    if (!stream || !set_nonblocking(stream.get())) co_return std::unexpected(EBADF);
    // release hands the descriptor over to the reader, which closes it when this coroutine ends.
    asio::posix::stream_descriptor reader(co_await asio::this_coro::executor, stream.release());
    KeptDiagnostics kept;
    std::array<char, diagnostics_chunk_bytes> buffer{};
    for (;;) {
        std::error_code error;
        const std::size_t count =
            co_await reader.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        // Space left below the limit. With 10 bytes left and 50 read, 10 are kept and the text is
        // marked as truncated; a read that fills the space exactly is not. Reading goes on after
        // the limit so that the program does not block on a full pipe.
        const std::size_t room = diagnostics_kept_bytes - kept.bytes.size();
        kept.bytes.append(buffer.data(), std::min(room, count));
        if (count > room) kept.truncated = true;
        // Tested after the append, so bytes that arrive together with the end of the stream are
        // kept.
        if (error == asio::error::eof) break;
        if (error) co_return std::unexpected(error.value());
    }
    co_return kept;
}

std::string diagnostics_text(const KeptDiagnostics& kept) {
    // The size limit may cut a character in half, and the lossy conversion turns such bytes into
    // valid text before trimming.
    std::string text(text::trim(text::utf8_lossy(kept.bytes)));
    if (kept.truncated) text += "\n" + std::string(diagnostics_omitted);
    return text;
}

asio::awaitable<std::expected<std::string, AppError>> read_tool_diagnostics(platform::UniqueFd stream) {
    auto kept = co_await read_kept_diagnostics(std::move(stream));
    if (!kept) co_return std::unexpected(app_error_from_message("Cannot read PostgreSQL tool diagnostics."));
    co_return diagnostics_text(*kept);
}

asio::awaitable<void> until_cancelled(std::shared_ptr<CancelSignal> cancel) {
    asio::steady_timer poll(co_await asio::this_coro::executor);
    // The flag is looked at before the first pause, so a signal that is already raised returns
    // without waiting.
    while (!cancel->raised()) {
        poll.expires_after(cancel_poll_interval);
        co_await poll.async_wait(asio::use_awaitable);
    }
}

// Returns the program's own result only when it ends by itself with no cancellation raised. In the
// other cases the program is stopped first and the caller gets the reason as an error.
asio::awaitable<std::expected<ToolExit, AppError>> wait_for_tool(StartedTool& tool, std::shared_ptr<CancelSignal> cancel,
                                                                 platform::UniqueFd error) {
    using namespace asio::experimental::awaitable_operators;
    std::optional<std::string_view> stopped;
    // A signal raised before the wait began skips the race, and the diagnostics are not read.
    if (cancel->raised()) {
        stopped = tool_cancelled;
    } else {
        asio::steady_timer limit(co_await asio::this_coro::executor, tool_time_limit);
        // The index of the outcome follows the order written here: 0 for the signal, 1 for the
        // time limit, 2 for the finished program. The losers are cancelled and have ended before
        // the race returns.
        auto outcome = co_await (until_cancelled(cancel) || limit.async_wait(asio::use_awaitable) ||
                                 finish_tool(tool, std::move(error)));
        // The signal is asked once more because a program may finish between two polls; a
        // cancellation raised by then takes precedence and its result is discarded.
        if (outcome.index() == 0 || cancel->raised()) stopped = tool_cancelled;
        else if (outcome.index() == 1) stopped = tool_time_limit_passed;
        else co_return std::move(std::get<2>(outcome));
    }
    // Runs on a program that has already been collected too, where it returns at once.
    co_await stop_tool(tool);
    co_return std::unexpected(app_error_from_message(*stopped));
}

std::string redact_tool_diagnostics(std::string text, const model::ConnectionConfig& config) {
    std::vector<std::string_view> secrets = {config.password};
    if (config.ssh) {
        secrets.push_back(config.ssh->password);
        secrets.push_back(config.ssh->passphrase);
    }
    constexpr std::string_view mask = "[redacted]";
    for (auto secret : secrets) {
        // An empty secret would match at every position and the replacing would not end.
        if (secret.empty()) continue;
        // The search resumes behind the mask, so a secret such as "red", which occurs in the mask
        // itself, is not found there again. With the password abc, "abcabc" becomes
        // "[redacted][redacted]".
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size())) {
            text.replace(at, secret.size(), mask);
        }
    }
    return text;
}

}  // namespace sorvel::pg_tools
