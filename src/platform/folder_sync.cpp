/*
 * Opens a folder as a directory and calls fsync on it, returning errno when either step fails.
 */
#include "platform/folder_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.hpp"

namespace sorvel::platform {

std::expected<void, int> sync_folder(const std::filesystem::path& folder) {
    FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle) return std::unexpected(errno);
    // A signal can interrupt fsync, so EINTR repeats the call.
    while (::fsync(handle.get()) != 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return {};
}

}  // namespace sorvel::platform
