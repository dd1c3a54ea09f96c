/*
 * Lists the entries of an archive backup by running pg_restore --list and turning its output into
 * ids and labels. list_backup_toc inspects the file again, starts the tool and hands its pipes to
 * run_listing under a deadline. Both pipes are read to their end before the exit status is
 * awaited, and the text is parsed only when that status is 0. Output size and entry count are
 * capped, and passing either cap is an error rather than a shortened list.
 */
#include "pg_tools/backup_contents.hpp"

#include <fcntl.h>

#include <array>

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
#include "common/utf8.hpp"

namespace sorvel::model {

template <>
struct Record<pg_tools::BackupContentEntry> {
    static constexpr std::string_view expecting = "struct BackupContentEntry";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"id", &pg_tools::BackupContentEntry::id, Presence::required},
        Member{"label", &pg_tools::BackupContentEntry::label, Presence::required},
    };
};

// Emits the form's code in this unit; the header declares the same instantiation extern, so other
// units would fail to link without this line.
template struct RecordForm<pg_tools::BackupContentEntry>;

}  // namespace sorvel::model

namespace sorvel::pg_tools {
namespace {

struct Listing {
    std::string output;
    std::string diagnostics;
};

asio::awaitable<std::expected<std::string, AppError>> read_listing(platform::UniqueFd stream) {
    const int flags = ::fcntl(stream.get(), F_GETFL);
    if (flags < 0 || ::fcntl(stream.get(), F_SETFL, flags | O_NONBLOCK) != 0) co_return std::unexpected(app_error_from_message("Cannot read the backup contents."));
    // Ownership passes to the reader here, which closes the descriptor on every later return, the
    // error returns included.
    asio::posix::stream_descriptor reader(co_await asio::this_coro::executor, stream.release());
    std::string output;
    std::array<char, 65536> buffer{};
    for (;;) {
        std::error_code error;
        const std::size_t count =
            co_await reader.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        // The bytes are kept before the error is looked at. At end of file count is 0, so this
        // adds nothing.
        output.append(buffer.data(), count);
        // Checked after the append, so the string can pass the limit by up to one buffer (65,536
        // bytes) before the read is given up. Exactly 16,777,216 bytes is still accepted.
        if (output.size() > max_toc_bytes) {
            co_return std::unexpected(app_error_from_message(
                "This backup table of contents exceeds the 16 MiB limit. Restore it completely or use pg_restore directly."));
        }
        if (error == asio::error::eof) break;
        if (error) co_return std::unexpected(app_error_from_message("Cannot read the backup contents."));
    }
    co_return output;
}

// Output and diagnostics drained together; the first failure of either ends both.
asio::awaitable<std::expected<Listing, AppError>> drain(platform::UniqueFd output, platform::UniqueFd error) {
    using namespace asio::experimental::awaitable_operators;
    // Both pipes have to be read at the same time: a tool blocked on a full diagnostics pipe would
    // stop writing its listing, and neither stream would then reach its end.
    auto both = co_await (read_listing(std::move(output)) && read_tool_diagnostics(std::move(error)));
    auto& listing = std::get<0>(both);
    auto& diagnostics = std::get<1>(both);
    // If both reads failed, the listing's error is the one reported.
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    if (!diagnostics) co_return std::unexpected(std::move(diagnostics.error()));
    co_return Listing{std::move(*listing), std::move(*diagnostics)};
}

// Moves the pipes out of the tool, so it can run only once per started tool, and the tool must
// outlive the coroutine. A nonzero exit status is returned as a normal result, together with the
// diagnostics, for the caller to judge.
asio::awaitable<std::expected<std::pair<Listing, int>, AppError>> run_listing(StartedTool& tool) {
    auto listing = co_await drain(std::move(tool.output), std::move(tool.error));
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    // Waiting comes after the drain; a child stuck writing to a full pipe would not exit.
    auto status = co_await platform::wait_for_exit(*tool.guard);
    if (!status) co_return std::unexpected(app_error_from_message("Cannot wait for pg_restore to finish."));
    co_return std::pair{std::move(*listing), *status};
}

}  // namespace

// Reads the id before the first semicolon and keeps the whole line, untrimmed, as the label. "215;
// 1259 16385 TABLE public users alice" gives id 215. A line that starts with a semicolon has an
// empty number and is skipped.
std::optional<BackupContentEntry> parse_toc_line(std::string_view line) {
    const auto semicolon = line.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    std::string_view number = text::trim(line.substr(0, semicolon));
    // One plus sign is dropped, so "+12" reads as 12, while "++12" fails the digit test below.
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit arithmetic cannot wrap. "4294967296" yields no entry.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return BackupContentEntry{static_cast<std::uint32_t>(value), std::string(line)};
}

std::string toc_display_label(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\n' || line.front() == '\r' ||
                             line.front() == '\v' || line.front() == '\f')) {
        line.remove_prefix(1);
    }
    // Drops up to three pieces, each ending at a single space, and returns all that is left: "215;
    // 1259 16385 TABLE public users alice" becomes "TABLE public users alice". With fewer spaces
    // it stops early, so "a b" becomes "b". Two spaces in a row count as an empty piece.
    std::string_view last = line;
    for (int piece = 0; piece < 3; ++piece) {
        const auto space = last.find(' ');
        if (space == std::string_view::npos) break;
        last.remove_prefix(space + 1);
    }
    return std::string(last);
}

asio::awaitable<std::expected<std::vector<BackupContentEntry>, AppError>> list_backup_toc(
    command::Runtime& runtime, BackupFile file, std::optional<std::string> tool_path) {
    if (file.format == BackupFormat::plain) {
        co_return std::unexpected(app_error_from_message("SQL backups run as written. Objects can be selected in archive backups only."));
    }
    // The file may have changed since the caller's BackupFile was made, so it is inspected anew.
    // Only the format is compared; a different size is accepted.
    auto fresh = co_await inspect_backup_file(runtime, file.path);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    if (fresh->format != file.format) co_return std::unexpected(app_error_from_message("The backup format changed after selection. Choose the file again."));
    auto program = find_tool_program("pg_restore", tool_path);
    if (!program) co_return std::unexpected(std::move(program.error()));

    ToolCommand command;
    command.program = *program;
    // The first argument is the program itself, by the argv convention, and "--" ends the options
    // so that the path is taken as a file name.
    command.arguments = {*program, "--list", "--", file.path};
    command.environment = scrubbed_environment();
    command.own_group = false;
    auto started = start_tool(command);
    if (!started) co_return std::unexpected(app_error_from_message("Cannot start pg_restore. Check its executable path and permissions."));
    if (!started->output) co_return std::unexpected(app_error_from_message("Cannot read pg_restore output."));
    if (!started->error) co_return std::unexpected(app_error_from_message("Cannot read pg_restore diagnostics."));

    // Two results are nested: the outer one is empty when the time ran out, the inner one carries
    // the error of the run itself.
    auto finished = co_await with_deadline(run_listing(*started), toc_time_limit);
    if (!finished) co_return std::unexpected(app_error_from_message("Reading the backup contents took longer than one minute."));
    if (!*finished) co_return std::unexpected(std::move(finished->error()));
    auto& listing = (*finished)->first;
    const int status = (*finished)->second;
    if (status != 0) {
        co_return std::unexpected(app_error_from_message("The backup contents cannot be read. " + std::string(text::trim(listing.diagnostics))));
    }

    // rest and line are views into this string, so it must stay alive and unchanged through the
    // loop. The entries hold their own copies.
    const std::string text = text::utf8_lossy(listing.output);
    std::vector<BackupContentEntry> entries;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A carriage return is removed only in front of a newline; a last line without a newline
        // keeps its own.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (auto entry = parse_toc_line(line)) {
            entries.push_back(std::move(*entry));
            // Tested after the push, so 20,000 entries pass and the 20,001st fails. Lines that are
            // not entries do not count.
            if (entries.size() > max_toc_entries) {
                co_return std::unexpected(app_error_from_message(
                    "This backup has more than 20,000 entries. Restore it completely or use pg_restore directly."));
            }
        }
    }
    co_return entries;
}

}  // namespace sorvel::pg_tools
