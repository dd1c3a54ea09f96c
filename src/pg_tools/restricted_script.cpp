/*
 * Feeds a plain SQL script to psql behind a preamble that switches on restricted mode.
 * run_restricted_script writes the preamble, starts psql with two inputs, and then runs two jobs
 * side by side: feed_script copies the script into the pipe through a LineBlanker while
 * wait_for_tool collects diagnostics and the exit status. The jobs share the pipe's write end, the
 * cancel signal and a flag for a failed read. Closing the pipe means the script is complete, so it
 * happens early only when the copy did not fail on reading.
 */
#include "pg_tools/restricted_script.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>

#include "common/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/random.hpp"
#include "platform/temporary_file.hpp"

namespace sorvel::pg_tools {
namespace {

constexpr const char* unreadable_script = "The backup file cannot be read.";

// How a copy ended: the script was read to its end, a write to the pipe failed, or the script
// could not be opened or read on. Only the last one must keep psql from seeing an end of input.
enum class Fed { whole, reader_gone, unreadable };

// Copies the script to psql's standard input; a closed reader (psql ended)
// stops the copy.
Fed feed_script(const std::string& path, DumpKeyLines blank, int input) {
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return Fed::unreadable;
    // One blanker serves the whole file, because it carries the line number from piece to piece.
    LineBlanker blanker(std::move(blank));
    std::vector<char> piece(script_feed_piece_bytes);
    for (;;) {
        const ssize_t count = ::read(file.get(), piece.data(), piece.size());
        // A read interrupted by a signal has transferred nothing and is simply repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return Fed::unreadable;
        if (count == 0) return Fed::whole;
        if (!platform::write_all(input, blanker.pass(std::string_view(piece.data(), static_cast<std::size_t>(count))))) {
            return Fed::reader_gone;
        }
    }
}

}  // namespace

std::string LineBlanker::pass(std::string_view piece) {
    std::string out;
    out.reserve(piece.size());
    std::size_t at = 0;
    while (at < piece.size()) {
        while (next_ < blank_.size() && blank_[next_] < line_) ++next_;
        // With no listed line left the rest is copied in one go, and line_ may stop counting
        // because nothing compares against it again.
        if (next_ == blank_.size()) {
            out.append(piece.substr(at));
            break;
        }
        const auto end = piece.find('\n', at);
        const bool dropped = blank_[next_] == line_;
        if (!dropped) out.append(piece.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        // The piece ends inside a line, so line_ stays put and the next piece goes on with the
        // same line, dropped or kept as before.
        if (end == std::string_view::npos) break;
        out += '\n';
        ++line_;
        at = end + 1;
    }
    return out;
}

std::expected<std::filesystem::path, AppError> write_restrict_preamble(const std::filesystem::path& folder) {
    const auto path = folder / "restrict.sql";
    // O_EXCL makes this fail when the file already exists, so each run needs a settings folder
    // without one.
    platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file || !platform::write_file_all(file.get(), "\\restrict " + platform::random_hex(restrict_key_bytes) + "\n")) {
        return std::unexpected(app_error_from_message(std::string(tool_settings_failed)));
    }
    return path;
}

std::string name_script_in_diagnostics(std::string text, std::string_view path) {
    constexpr std::string_view standard_input = "psql:<stdin>:";
    const std::string named = "psql:" + std::string(path) + ":";
    // The search goes on behind the inserted name, so a path that itself contains the marker is
    // not replaced again.
    for (auto at = text.find(standard_input); at != std::string::npos; at = text.find(standard_input, at + named.size())) {
        text.replace(at, standard_input.size(), named);
    }
    return text;
}

asio::awaitable<std::expected<ToolExit, AppError>> run_restricted_script(command::Runtime& runtime, ToolCommand command,
                                                                         const std::filesystem::path& settings_folder,
                                                                         std::string script, DumpKeyLines blank,
                                                                         std::shared_ptr<CancelSignal> cancel) {
    using namespace asio::experimental::awaitable_operators;
    auto preamble = write_restrict_preamble(settings_folder);
    if (!preamble) co_return std::unexpected(std::move(preamble.error()));
    // psql works through its --file options in order, so the restriction is in force before the
    // first byte of the script is read.
    add_tool_arguments(command, {"--file=" + preamble->string(), "--file=-"});
    command.streams.input = platform::ChildStream::pipe;
    command.streams.output = platform::ChildStream::null_device;
    auto started = start_tool(command);
    if (!started) co_return std::unexpected(app_error_from_message("Cannot start psql. Check its executable path and permissions."));
    if (!started->error || !started->input) co_return std::unexpected(app_error_from_message("Cannot read restore diagnostics."));

    // psql commits what it read once its input ends: a script that cannot be
    // read on keeps the input open and stops psql through the cancel signal.
    auto input = std::make_shared<platform::UniqueFd>(std::move(started->input));
    auto unreadable = std::make_shared<std::atomic<bool>>(false);
    auto feed = [path = script, blank = std::move(blank), input, cancel, unreadable]() mutable {
        // Preset so that an exception during the copy counts as an unreadable script.
        Fed fed = Fed::unreadable;
        try {
            fed = feed_script(path, std::move(blank), input->get());
        } catch (...) {
        }
        if (fed == Fed::unreadable) {
            unreadable->store(true);
            cancel->raise();
        } else {
            *input = platform::UniqueFd();
        }
    };
    // Both jobs must finish. When psql is stopped early its end of the pipe closes, the next write
    // fails and the copy ends as well.
    auto exit = co_await (wait_for_tool(*started, cancel, std::move(started->error)) && command::run_blocking(runtime, std::move(feed)));
    *input = platform::UniqueFd();
    // Looked at before exit, because the raised signal makes wait_for_tool report a cancellation,
    // which would hide the real cause.
    if (unreadable->load()) co_return std::unexpected(app_error_from_message(unreadable_script));
    if (!exit) co_return std::unexpected(std::move(exit.error()));
    exit->diagnostics = name_script_in_diagnostics(std::move(exit->diagnostics), text::utf8_lossy(script));
    co_return std::move(*exit);
}

}  // namespace sorvel::pg_tools
