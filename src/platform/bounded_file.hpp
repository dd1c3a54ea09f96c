#pragma once

// Reading a whole file with a size cap, without ever blocking on something
// that is not a regular file (a FIFO, a device) and without loading more than
// the cap plus one byte.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include <sys/stat.h>

#include "platform/file_descriptor.hpp"

namespace sorvel::platform {

enum class FileReadFailure {
    not_found,       // the path names nothing (or a dangling link)
    open_failed,     // any other failure to open
    inspect_failed,  // fstat of the open file failed
    not_regular,     // a directory, FIFO, socket, device, or a link where links are refused
    too_large,       // more than the limit, by the metadata or by the bytes read
    read_failed,
};

struct BoundedRead {
    std::size_t limit = 0;
    bool follow_links = true;
};

// Reads an open file from its current position to its end, at most
// limit + 1 bytes, and refuses that extra byte (too_large); interrupted reads
// are repeated. `size_hint` (the file's size when known) sizes the buffer.
std::expected<std::string, FileReadFailure> read_open_file(int fd, std::size_t limit, std::size_t size_hint = 0);

// A regular file opened for a bounded read, with what fstat said of it.
struct OpenedFile {
    FileDescriptor file;
    struct stat status {};
};

// Opens non-blocking (and without following a final link unless allowed),
// requires a regular file on the open descriptor and refuses a size over the
// limit.
std::expected<OpenedFile, FileReadFailure> open_bounded_file(const std::filesystem::path& path, BoundedRead options);

// open_bounded_file, then reads at most limit + 1 bytes and refuses that extra byte.
std::expected<std::string, FileReadFailure> read_bounded_file(const std::filesystem::path& path,
                                                              BoundedRead options);

// Bytes that were read whole but are not UTF-8.
struct NotUtf8 {
    bool operator==(const NotUtf8&) const = default;
};
using TextFileFailure = std::variant<FileReadFailure, NotUtf8>;

// A UTF-8 text file of at most `limit` bytes, links followed: judged on the
// path first, so an oversized file or a FIFO is never opened, then read as
// read_bounded_file does.
std::expected<std::string, TextFileFailure> read_bounded_text_file(const std::filesystem::path& path,
                                                                   std::size_t limit);

}  // namespace sorvel::platform
