/*
 * Creates temporary files and folders under random names and deletes them when their owning object
 * goes, with helpers for complete writes and syncing. Creation passes an open or mkdir attempt to
 * take_temporary_name, which picks the names and decides from errno whether to try another. In
 * both owners an empty path means there is nothing to delete, which is how moves and release()
 * hand the entry over. Failures to delete are not reported.
 */
#include "platform/temporary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sorvel::platform {

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // The entry held so far is deleted first, since its path is about to be overwritten.
        remove();
        file_ = std::move(other.file_);
        path_ = std::move(other.path_);
        // Leaves the source without a name, so its destructor can't unlink the file that this
        // object now owns.
        other.path_.clear();
    }
    return *this;
}

void TemporaryFile::remove() {
    // After release() the path is empty, so the file stays on disk and only the descriptor is
    // closed. A second call finds nothing left to do.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    file_.reset();
}

std::expected<TemporaryFile, int> create_temporary_file(const std::filesystem::path& directory,
                                                        std::string_view prefix, mode_t mode) {
    FileDescriptor file;
    auto name = take_temporary_name(directory, prefix, [&](const std::filesystem::path& candidate) {
        // take_temporary_name reads errno right after a failed attempt: EEXIST leads to a new
        // name, another error ends the search and is returned below.
        file = FileDescriptor(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        return static_cast<bool>(file);
    });
    if (!name) return std::unexpected(errno);
    return TemporaryFile(std::move(file), std::move(*name));
}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TemporaryFolder::remove() {
    if (path_.empty()) return;
    remove_tree(path_);
    path_.clear();
}

void remove_tree(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link to a folder skips the chmod walk and only
    // the link is removed.
    if (fs::symlink_status(path, ignored).type() == fs::file_type::directory) {
        ::chmod(path.c_str(), S_IRWXU);
        // Each folder is opened by the walk only after it was made accessible here.
        for (fs::recursive_directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored)) {
            if (it->symlink_status(ignored).type() == fs::file_type::directory) ::chmod(it->path().c_str(), S_IRWXU);
        }
    }
    fs::remove_all(path, ignored);
}

std::expected<TemporaryFolder, int> create_temporary_folder(const std::filesystem::path& directory,
                                                            std::string_view prefix, mode_t mode) {
    // mkdir fails with EEXIST when the name is taken, even by a file or link, so success means the
    // folder is new.
    auto name = take_temporary_name(directory, prefix,
                                    [&](const std::filesystem::path& candidate) { return ::mkdir(candidate.c_str(), mode) == 0; });
    if (!name) return std::unexpected(errno);
    return TemporaryFolder(std::move(*name));
}

std::expected<void, int> write_file_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // A write that returns 0 sets no errno, so EIO stands in for it; carrying on could loop
        // forever.
        if (written == 0) return std::unexpected(EIO);
        // If 4 of 10 bytes were taken, the next round offers the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, int> sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return {};
}

}  // namespace sorvel::platform
