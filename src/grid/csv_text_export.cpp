/*
 * Replaces or creates a CSV file through a temporary sibling, so readers see the old contents or
 * the complete new ones. save_csv_text inspects the destination, writes the sibling, copies a
 * replaced file's metadata, syncs and renames, in that order. The size limit is a separate check
 * that callers make beforehand.
 */
#include "grid/csv_text_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/sentence_with.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/file_metadata.hpp"
#include "platform/persist_file.hpp"
#include "platform/temporary_file.hpp"

namespace sorvel::grid {
namespace {

// Takes the error number as an argument, since errno may change while the sentence is built.
std::unexpected<std::string> system_failure(const std::filesystem::path& destination, int error) {
    return std::unexpected(text::sentence_with(csv_write_failed_sentence, destination.string(), std::strerror(error)));
}

std::unexpected<std::string> sentence(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// A text of exactly 30,000,000 bytes still passes.
std::expected<void, std::string> check_csv_text_size(std::string_view csv) {
    if (csv.size() > max_csv_text_bytes) return sentence(csv_too_large_sentence);
    return {};
}

std::expected<void, std::string> save_csv_text(const std::filesystem::path& destination, std::string_view csv) {
    // The destination as it is, links not followed: a regular file stays open
    // (without truncation) until its metadata has been carried over.
    platform::FileDescriptor replaced;
    struct stat entry {};
    if (::lstat(destination.c_str(), &entry) == 0) {
        if (!S_ISREG(entry.st_mode)) return sentence(csv_regular_file_sentence);
        // The path may change between lstat and open, so O_NOFOLLOW refuses a link put there
        // meanwhile, O_NONBLOCK avoids waiting on a pipe, and the fstat below checks the type of
        // what was really opened.
        replaced = platform::FileDescriptor(::open(destination.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!replaced) return system_failure(destination, errno);
        struct stat opened {};
        if (::fstat(replaced.get(), &opened) != 0) return system_failure(destination, errno);
        if (!S_ISREG(opened.st_mode)) return sentence(csv_regular_file_sentence);
    } else if (errno != ENOENT) {
        return system_failure(destination, errno);
    }

    const auto folder = destination.parent_path();
    if (folder.empty() || !destination.has_filename()) return sentence(csv_folder_sentence);

    auto temporary = platform::create_temporary_file(folder, temporary_csv_prefix, 0600);
    if (!temporary) return system_failure(destination, temporary.error());
    if (auto written = platform::write_file_all(temporary->fd(), csv); !written) return system_failure(destination, written.error());
    // Metadata is carried over before the sync and rename, so the file never appears under its
    // final name with the temporary permissions.
    if (replaced) {
        auto preserved = platform::preserve_file_metadata(replaced.get(), destination, temporary->fd(), temporary->path());
        if (!preserved) return std::unexpected(text::sentence_with(csv_metadata_sentence, preserved.error()));
    }
    if (auto synced = platform::sync_file(temporary->fd()); !synced) return system_failure(destination, synced.error());
    return platform::persist_temporary_file(*temporary, destination);
}

}  // namespace sorvel::grid
