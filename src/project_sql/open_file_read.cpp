/*
 * Fills one growing buffer until end of file or one byte past the limit; that extra byte tells an
 * oversized file from one that fits exactly.
 */
#include "project_sql/open_file_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sorvel::platform {

std::expected<std::string, OpenFileReadFailure> read_open_file(int fd, std::size_t limit, std::size_t size_hint) {
    const std::size_t cap = limit + 1;
    std::string bytes;
    // A correct hint of 100 gives 101 bytes, leaving room for the final read that returns zero
    // without growing the buffer.
    bytes.resize(std::min(cap, size_hint + 1));
    std::size_t filled = 0;
    while (filled < cap) {
        if (filled == bytes.size()) bytes.resize(std::min(cap, std::max<std::size_t>(bytes.size() * 2, 4096)));
        ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OpenFileReadFailure::read_failed);
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limit) return std::unexpected(OpenFileReadFailure::too_large);
    bytes.resize(filled);
    return bytes;
}

}  // namespace sorvel::platform
