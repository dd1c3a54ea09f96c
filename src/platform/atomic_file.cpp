/*
 * Builds new content in a temporary file beside the target, syncs it and renames it over the
 * target, whose name therefore never leads to partial content. write_file_atomically_from drives
 * the steps: it makes the folder, clears leftovers of killed writers, opens a Temporary, lets the
 * caller's maker push pieces through a sink, then syncs, names and renames. An exclusive flock on
 * the temporary file tells other writers that it is in use, and Temporary's destructor removes the
 * name on an early return.
 */
#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_descriptor.hpp"
#include "platform/folder_sync.hpp"
#include "platform/temporary_file.hpp"

namespace sorvel::platform {
namespace {

// The name must be the prefix plus exactly the suffix length in letters or digits, which spares a
// longer file that merely shares the prefix: with prefix ".a-" and six suffix characters,
// ".a-x9Kf02" matches and ".a-x9Kf02.bak" does not.
bool is_temporary_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + temporary_suffix_length || !name.starts_with(prefix)) return false;
    for (char c : name.substr(prefix.size())) {
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// A writer holds an exclusive flock on its temporary file for as long as the
// file has a name; the kernel drops it when the writer dies. A temporary file
// whose lock can be taken therefore belongs to a writer that was killed.
void remove_abandoned_temporaries(const std::filesystem::path& directory, std::string_view prefix) {
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and dir stays usable for openat and unlinkat.
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) return;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!is_temporary_name(name, prefix)) continue;
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of this name from
        // hanging the open.
        FileDescriptor file(::openat(dir.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file) continue;
        struct stat opened {}, named {};
        if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
        // Between the open and the lock the name may have been renamed away or given to a new
        // file, so it is removed only if it still leads to the locked inode.
        if (::fstatat(dir.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            ::unlinkat(dir.get(), entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

// The temporary file while it is being written: an unnamed file when the
// file system offers O_TMPFILE (a killed writer then leaves nothing behind),
// named only once its content is complete and synced.
struct Temporary {
    FileDescriptor file;
    std::filesystem::path directory;
    std::string prefix;
    std::filesystem::path name;  // empty while unnamed

    // The body runs before the members are destroyed, so the name goes while the descriptor and
    // its lock are still held.
    ~Temporary() {
        if (!name.empty()) ::unlink(name.c_str());
    }

    bool open_unnamed() {
        // Naming it later goes through /proc; without /proc, use a named file.
        if (::access("/proc/self/fd", F_OK) != 0) return false;
        file = FileDescriptor(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        return static_cast<bool>(file);
    }

    // The name is stored only once `create` has succeeded, so the destructor cannot unlink a file
    // this writer did not make.
    template <class Create>
    bool take_name(Create create) {
        auto taken = take_temporary_name(directory, prefix, create);
        if (taken) name = std::move(*taken);
        return taken.has_value();
    }

    bool open_named() {
        return take_name([&](const std::filesystem::path& candidate) {
            file = FileDescriptor(
                ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            return static_cast<bool>(file);
        });
    }

    bool link_unnamed() {
        std::string source = "/proc/self/fd/" + std::to_string(file.get());
        return take_name([&](const std::filesystem::path& candidate) {
            // The source is a symbolic link in /proc, which AT_SYMLINK_FOLLOW resolves to the open
            // file. linkat fails on an existing name, so it cannot replace the target itself and a
            // rename has to follow.
            return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
    }
};

}  // namespace

std::string atomic_write_sentence(AtomicWriteFailure failure, const AtomicWriteSentences& sentences) {
    switch (failure) {
        case AtomicWriteFailure::no_parent: return sentences.no_parent;
        case AtomicWriteFailure::create_directory: return sentences.create_directory;
        case AtomicWriteFailure::create_temporary: return sentences.create_temporary;
        case AtomicWriteFailure::write: return sentences.write;
        case AtomicWriteFailure::sync: return sentences.sync ? sentences.sync : sentences.write;
        case AtomicWriteFailure::replace: return sentences.replace;
        case AtomicWriteFailure::stopped: return sentences.write;
    }
    return sentences.write;
}

std::expected<void, int> rename_into_place(const std::filesystem::path& from, const std::filesystem::path& target) {
    if (::rename(from.c_str(), target.c_str()) != 0) return std::unexpected(errno);
    // A bare file name has an empty parent path, and its folder is the working directory.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    (void)sync_folder(folder);
    return {};
}

bool create_private_directories(const std::filesystem::path& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
    if (errno != ENOENT) return false;
    auto parent = directory.parent_path();
    // Ancestors come first: with only /a present, /a/b/c recurses up to /a, then makes /a/b and
    // /a/b/c. Comparing with the parent ends the recursion at the root, whose parent is itself.
    if (!parent.empty() && parent != directory && !create_private_directories(parent)) return false;
    if (::mkdir(directory.c_str(), 0700) == 0) return true;
    // Another process may have made it since the first stat, which is as good as making it here,
    // provided it is a directory.
    return errno == EEXIST && ::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::expected<void, AtomicWriteFailure> write_file_atomically(const std::filesystem::path& target,
                                                              std::string_view text,
                                                              std::string_view temporary_prefix) {
    return write_file_atomically_from(target, temporary_prefix, [text](const ContentSink& sink) { return sink(text); });
}

std::expected<void, AtomicWriteFailure> write_file_atomically_from(const std::filesystem::path& target,
                                                                   std::string_view temporary_prefix,
                                                                   const std::function<bool(const ContentSink&)>& make) {
    // A bare file name is refused too, since it has no parent path.
    if (!target.has_filename() || !target.has_parent_path()) return std::unexpected(AtomicWriteFailure::no_parent);
    Temporary temporary{{}, target.parent_path(), std::string(temporary_prefix), {}};
    if (!create_private_directories(temporary.directory)) {
        return std::unexpected(AtomicWriteFailure::create_directory);
    }
    remove_abandoned_temporaries(temporary.directory, temporary_prefix);

    bool unnamed = temporary.open_unnamed();
    if (!unnamed && !temporary.open_named()) return std::unexpected(AtomicWriteFailure::create_temporary);
    // Held until the file is closed after the rename; see remove_abandoned_temporaries.
    if (::flock(temporary.file.get(), LOCK_EX) != 0 || ::fchmod(temporary.file.get(), 0600) != 0) {
        return std::unexpected(AtomicWriteFailure::create_temporary);
    }
    const int fd = temporary.file.get();
    off_t offset = 0;
    bool write_failed = false;
    const ContentSink sink = [&](std::string_view piece) {
        if (write_failed) return false;
        if (!write_file_all(fd, piece)) {
            write_failed = true;
            return false;
        }
        // Starts the write-back of this piece now; the sync at the end makes it durable.
        (void)::sync_file_range(fd, offset, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
        offset += static_cast<off_t>(piece.size());
        return true;
    };
    const bool complete = make(sink);
    // Tested before the maker's own answer, so a maker that ignores the sink's false and reports
    // completion cannot get a truncated file put in place.
    if (write_failed) return std::unexpected(AtomicWriteFailure::write);
    if (!complete) return std::unexpected(AtomicWriteFailure::stopped);
    if (!sync_file(fd)) return std::unexpected(AtomicWriteFailure::sync);
    // The unnamed file gets its name only after the sync, so a crash before this point leaves no
    // entry in the folder.
    if (unnamed && !temporary.link_unnamed()) return std::unexpected(AtomicWriteFailure::create_temporary);
    if (!rename_into_place(temporary.name, target)) return std::unexpected(AtomicWriteFailure::replace);
    // The rename has used up the temporary name; if it stayed set, the destructor would unlink
    // whatever file had taken that name since.
    temporary.name.clear();  // it is the target now
    return {};
}

}  // namespace sorvel::platform
