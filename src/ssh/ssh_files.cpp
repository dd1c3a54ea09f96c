/*
 * Turns a configured path into a usable one and reads a small text file whole, with each failure
 * returned as a message. The reader checks type and size twice, by path before the open and on the
 * descriptor after it, and then bounds the read itself, so a file that changes in between cannot
 * put more than one byte beyond the limit into memory. Content that is not UTF-8 is refused.
 */
#include "ssh/ssh_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "platform/paths.hpp"
#include "common/utf8.hpp"

namespace sorvel::ssh {
namespace {

constexpr std::size_t mebibyte = 1024 * 1024;
constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";

std::string os_text(int error) { return std::system_category().message(error); }

// A negative st_size is refused before the cast to unsigned; a size equal to the limit still fits.
bool fits(const struct stat& status, std::size_t limit) {
    return S_ISREG(status.st_mode) && status.st_size >= 0 && static_cast<std::size_t>(status.st_size) <= limit;
}

}  // namespace

std::expected<std::string, AppError> expand_ssh_path(std::string_view path) {
    if (path != "~" && !path.starts_with("~/")) return std::string(path);
    auto home = platform::home_directory();
    if (!home) return std::unexpected(app_error_from_message("Cannot expand the home directory in the SSH file path."));
    if (path == "~") return *home;
    std::string joined = *home;
    if (!joined.ends_with('/')) joined += '/';
    // substr(2) drops the "~/": with a home of /home/u, "~/.ssh/id" gives /home/u/.ssh/id.
    joined += path.substr(2);
    return joined;
}

std::expected<std::optional<std::string>, AppError> read_ssh_file(const std::string& path, const SshFileRead& read) {
    const std::string_view label = read.label;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Copied at once, since building the message may overwrite errno.
        const int error = errno;
        // Only ENOENT counts as absent; a denied permission is still an error for an optional
        // file.
        if (read.optional && error == ENOENT) return std::optional<std::string>();
        return std::unexpected(app_error_from_message("Cannot inspect " + std::string(label) + ": " + os_text(error)));
    }
    if (!fits(status, read.limit)) {
        return std::unexpected(
            app_error_from_message(std::string(label) + " must be a regular file within the " + std::to_string(read.limit / mebibyte) +
                    " MB limit."));
    }
    // O_NONBLOCK: a FIFO swapped in after the check must not stall the open.
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return std::unexpected(app_error_from_message("Cannot open " + std::string(label) + ": " + os_text(errno)));
    // The path may name another file by now, so the checks are repeated on the descriptor that is
    // read.
    if (::fstat(file.get(), &status) != 0) {
        return std::unexpected(app_error_from_message("Cannot inspect the opened " + std::string(label) + ": " + os_text(errno)));
    }
    if (!fits(status, read.limit)) return std::unexpected(app_error_from_message("The opened " + std::string(label) + " is not a valid file."));

    // The spare byte tells a file that grew from one that ends at the limit: with a limit of 4, a
    // fifth byte makes filled 5, which is refused below.
    std::string text(read.limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t count = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(app_error_from_message("Cannot read " + std::string(label) + ": " + os_text(errno)));
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > read.limit) return std::unexpected(app_error_from_message(std::string(label) + " exceeds its size limit."));
    text.resize(filled);
    if (!text::is_utf8(text)) return std::unexpected(app_error_from_message("Cannot read " + std::string(label) + ": " + std::string(not_utf8)));
    return std::optional<std::string>(std::move(text));
}

}  // namespace sorvel::ssh
