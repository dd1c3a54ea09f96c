#pragma once

// New uniquely named files beside a destination: a prefix and six random
// letters or digits, created exclusively and retried on a clash, removed
// again unless the caller released the name (after renaming or linking it).

#include <sys/types.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_descriptor.hpp"
#include "platform/random.hpp"

namespace sorvel::platform {

// Names tried for one temporary entry before giving up.
inline constexpr unsigned temporary_file_attempts = 65'536;
inline constexpr std::size_t temporary_suffix_length = 6;

// Calls create(candidate) with fresh names until it succeeds; gives up when
// it fails with an error other than EEXIST, or after every attempt.
template <class Create>
std::optional<std::filesystem::path> take_temporary_name(const std::filesystem::path& directory, std::string_view prefix,
                                                         Create create) {
    for (unsigned attempt = 0; attempt < temporary_file_attempts; ++attempt) {
        auto candidate = directory / (std::string(prefix) + random_alphanumeric(temporary_suffix_length));
        if (create(candidate)) return candidate;
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(FileDescriptor file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
    TemporaryFile(TemporaryFile&&) noexcept = default;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    ~TemporaryFile() { remove(); }

    int fd() const { return file_.get(); }
    const std::filesystem::path& path() const { return path_; }
    // The name now belongs to someone else (it was renamed or linked away).
    void release() { path_.clear(); }
    // Unlinks the name (if still held) and closes the file.
    void remove();

private:
    FileDescriptor file_;
    std::filesystem::path path_;
};

// Creates `directory`/`prefix`XXXXXX read-write with O_EXCL and O_NOFOLLOW;
// `mode` is reduced by the process's file-creation mask. Fails with errno.
std::expected<TemporaryFile, int> create_temporary_file(const std::filesystem::path& directory,
                                                        std::string_view prefix, mode_t mode);

// A new folder, removed with everything in it unless released.
class TemporaryFolder {
public:
    TemporaryFolder() = default;
    explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
    TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    void remove();

private:
    std::filesystem::path path_;
};

// Removes `path` with everything in it, first giving its owner full access
// to every folder inside (a read-only folder would keep its entries);
// symbolic links are removed, never followed. Errors are ignored.
void remove_tree(const std::filesystem::path& path);

// Creates `directory`/`prefix`XXXXXX with `mode` (reduced by the creation mask). Fails with errno.
std::expected<TemporaryFolder, int> create_temporary_folder(const std::filesystem::path& directory,
                                                            std::string_view prefix, mode_t mode = 0700);

// Writes every byte: continues partial writes, retries interruptions, and
// treats a write that takes nothing as a failure. Fails with errno.
std::expected<void, int> write_file_all(int fd, std::string_view bytes);

// fsync, repeated while interrupted. Fails with errno.
std::expected<void, int> sync_file(int fd);

}  // namespace sorvel::platform
