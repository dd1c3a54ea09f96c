/*
 * Reads files into memory under a byte limit that is checked twice, against the size in the
 * metadata and against the bytes that really arrive. read_bounded_file opens and inspects through
 * open_bounded_file, then hands the descriptor and reported size to read_open_file.
 * read_bounded_text_file puts a check of the path before that chain and a UTF-8 check after it.
 */
#include "platform/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/utf8.hpp"
#include "platform/file_descriptor.hpp"

namespace sorvel::platform {

std::expected<std::string, FileReadFailure> read_open_file(int fd, std::size_t limit, std::size_t size_hint) {
    // The extra byte tells a full file from an oversized one: with limit 10, cap is 11, so 10
    // bytes pass and an 11th gives too_large.
    const std::size_t cap = limit + 1;
    std::string bytes;
    // One byte more than the hint leaves room for the read that returns 0 at end of file, so a
    // correct hint needs no growth.
    bytes.resize(std::min(cap, size_hint + 1));
    std::size_t filled = 0;
    while (filled < cap) {
        // Growing a full buffer first keeps the read length above zero, since a zero-length read
        // would look like end of file. With hint 0 the sizes run 1, 4096, 8192, up to cap.
        if (filled == bytes.size()) bytes.resize(std::min(cap, std::max<std::size_t>(bytes.size() * 2, 4096)));
        ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FileReadFailure::read_failed);
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limit) return std::unexpected(FileReadFailure::too_large);
    bytes.resize(filled);
    return bytes;
}

std::expected<OpenedFile, FileReadFailure> open_bounded_file(const std::filesystem::path& path, BoundedRead options) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!options.follow_links) flags |= O_NOFOLLOW;
    OpenedFile opened{FileDescriptor(::open(path.c_str(), flags))};
    if (!opened.file) {
        if (errno == ENOENT) return std::unexpected(FileReadFailure::not_found);
        // Only under O_NOFOLLOW does ELOOP mean that the final component is a link; otherwise it
        // is a loop of links and counts as open_failed.
        if (errno == ELOOP && !options.follow_links) return std::unexpected(FileReadFailure::not_regular);
        return std::unexpected(FileReadFailure::open_failed);
    }
    // Asking the descriptor, not the path, ties the answer to the file that was opened even if the
    // path is replaced meanwhile.
    if (::fstat(opened.file.get(), &opened.status) != 0) return std::unexpected(FileReadFailure::inspect_failed);
    if (!S_ISREG(opened.status.st_mode)) return std::unexpected(FileReadFailure::not_regular);
    if (opened.status.st_size < 0 || static_cast<std::size_t>(opened.status.st_size) > options.limit) {
        return std::unexpected(FileReadFailure::too_large);
    }
    return opened;
}

std::expected<std::string, FileReadFailure> read_bounded_file(const std::filesystem::path& path,
                                                              BoundedRead options) {
    auto opened = open_bounded_file(path, options);
    if (!opened) return std::unexpected(opened.error());
    // The size is only a hint here, because the file may grow or shrink after fstat;
    // read_open_file applies the limit again.
    return read_open_file(opened->file.get(), options.limit, static_cast<std::size_t>(opened->status.st_size));
}

std::expected<std::string, TextFileFailure> read_bounded_text_file(const std::filesystem::path& path,
                                                                   std::size_t limit) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::unexpected(errno == ENOENT ? FileReadFailure::not_found : FileReadFailure::open_failed);
    }
    if (!S_ISREG(status.st_mode)) return std::unexpected(FileReadFailure::not_regular);
    if (static_cast<std::size_t>(status.st_size) > limit) return std::unexpected(FileReadFailure::too_large);
    auto text = read_bounded_file(path, {.limit = limit, .follow_links = true});
    if (!text) return std::unexpected(text.error());
    if (!text::is_utf8(*text)) return std::unexpected(NotUtf8{});
    return std::move(*text);
}

}  // namespace sorvel::platform
