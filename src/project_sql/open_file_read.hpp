#pragma once

// Reading an already open file from its current position to its end, never
// more than a limit plus one byte, so that an oversized file is never read whole.

#include <cstddef>
#include <expected>
#include <string>

namespace sorvel::platform {

enum class OpenFileReadFailure {
    read_failed,
    too_large,  // more than `limit` bytes were there
};

// Interrupted reads are repeated.
std::expected<std::string, OpenFileReadFailure> read_open_file(int fd, std::size_t limit,
                                                               std::size_t size_hint = 0);

}  // namespace sorvel::platform
