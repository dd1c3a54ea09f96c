/*
 * Opens a SQL file the user chose, and saves text without writing the target in place. A save
 * first settles whether the destination is allowed and whether the tab's baseline still matches
 * the disk, then writes and syncs a staging file in the target's folder, and last publishes it
 * under a process-wide lock. A new file is published without replacing anything; an existing one
 * is replaced by rename, after its stat data is compared with what was seen when it was opened.
 */
#include "project_sql/sql_document.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "common/guarded.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/folder_sync.hpp"
#include "common/utf8.hpp"
#include "platform/file_metadata.hpp"
#include "platform/link_target.hpp"
#include "platform/bounded_file.hpp"
#include "platform/path_rules.hpp"
#include "project_sql/project_files.hpp"
#include "project_sql/sql_file_text.hpp"
#include "platform/temporary_file.hpp"
#include "common/sentence_with.hpp"

namespace sorvel::project_sql {
namespace {

using platform::FileDescriptor;
using platform::TemporaryFile;

constexpr std::string_view selected_unopenable = "The selected SQL file could not be opened.";
constexpr std::string_view select_regular = "Select a regular SQL file.";
constexpr std::string_view not_inspectable = "The SQL file could not be inspected.";
constexpr std::string_view not_saved = "The SQL file could not be saved.";


// O_NOFOLLOW fails the open if the last component has become a link, and O_NONBLOCK keeps a FIFO
// put there from holding up the thread.
constexpr int no_follow_open = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Serialises the final check and publication of every save in the process.
Guarded<bool>& sql_save_lock() {
    static Guarded<bool> lock;
    return lock;
}

// Whether the tab's baseline speaks about this destination.
bool baseline_applies(const std::string& destination, const SqlFileBaseline& baseline) {
    if (platform::same_path_components(baseline.path, destination)) return true;
    // Compares inodes, so a link to the file counts too, but both paths must exist.
    if (is_same_file(destination, baseline.path)) return true;
    // For a file that is gone, the same name in the same directory still counts. With /link
    // leading to /work and q.sql deleted, "/link/q.sql" matches a baseline of "/work/q.sql", and
    // the save reports a change instead of creating the file again.
    auto name = platform::plain_file_name(destination);
    auto baseline_name = platform::plain_file_name(baseline.path);
    if (!name || !baseline_name || *name != *baseline_name) return false;
    auto parent = [](std::string_view path) {
        auto components = platform::path_components(path);
        return std::filesystem::path(platform::join_components(std::span(components).first(components.size() - 1)));
    };
    return is_same_file(parent(destination), parent(baseline.path));
}

// The file on disk still holds the baseline's text (a byte-order mark and,
// for a baseline without carriage returns, CRLF line ends aside).
bool content_matches(int fd, const std::string& baseline) {
    auto text = read_sql_file_text(fd);
    if (!text) return false;
    if (*text == baseline) return true;
    std::string_view without_mark = without_byte_order_mark(*text);
    if (without_mark == baseline) return true;
    // Folding is tried only for a file with carriage returns and a baseline without them: a file
    // "a\r\nb" matches the baseline "a\nb", but not the other way round.
    if (without_mark.find('\r') == std::string_view::npos || baseline.find('\r') != std::string::npos) return false;
    return fold_line_ends(without_mark) == baseline;
}

// Gives the staging file the target's name unless something took the name
// meanwhile; rename-no-replace where the file system has no hard links.
bool publish_new_file(TemporaryFile& staging, const std::filesystem::path& target) {
    // link fails when the name exists, so testing and taking the name are one step. The file then
    // has two names, and remove drops the staging one. The folder sync's result is ignored, as the
    // file is already in place.
    if (::link(staging.path().c_str(), target.c_str()) == 0) {
        staging.remove();
        (void)platform::sync_folder(target.parent_path());
        return true;
    }
    // These errors can mean that hard links are not possible here; others, EEXIST among them, end
    // the attempt.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return false;
    if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return false;
    staging.release();
    (void)platform::sync_folder(target.parent_path());
    return true;
}

}  // namespace

// The returned texts are for the answer and can differ from the path's real bytes, so both tasks
// keep using their own path for file calls.
std::expected<std::pair<std::string, std::string>, std::string> sql_path_and_name(std::string_view path) {
    if (path.empty() || !path.starts_with('/')) return text::failure("Select an absolute SQL file path.");
    auto name = platform::plain_file_name(path);
    if (!name) return text::failure("The SQL file requires a file name.");
    return std::pair{text::utf8_lossy(path), text::utf8_lossy(*name)};
}

// A leading byte-order mark stays in the text: open_sql_file_task strips it, and content_matches
// compares with and without it.
std::expected<std::string, std::string> read_sql_file_text(int fd) {
    auto bytes = platform::read_open_file(fd, max_sql_file_bytes);
    if (!bytes) {
        if (bytes.error() == platform::FileReadFailure::too_large) return text::failure(sql_file_too_large);
        return text::failure("The selected SQL file could not be read.");
    }
    if (!text::is_utf8(*bytes)) return text::failure("The selected SQL file must use UTF-8 text encoding.");
    return std::move(*bytes);
}

// stat follows links. Inode numbers are unique only within one file system, so the device is
// compared as well. A path that cannot be examined gives false.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {}, second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The change time moves on a write even if the modification time is set back, and the link count
// shows a new hard link. The access time is left out, as reading the file for the baseline can
// move it.
bool file_identity_unchanged(const struct stat& current, const struct stat& opened) {
    auto same_time = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return S_ISREG(current.st_mode) && current.st_dev == opened.st_dev && current.st_ino == opened.st_ino &&
           current.st_nlink == opened.st_nlink && current.st_size == opened.st_size &&
           same_time(current.st_mtim, opened.st_mtim) && same_time(current.st_ctim, opened.st_ctim);
}

std::expected<SqlFileContent, std::string> open_sql_file_task(const std::filesystem::path& chosen,
                                                              platform::AuthorizedPaths& authorized) {
    auto names = sql_path_and_name(chosen.native());
    if (!names) return std::unexpected(std::move(names.error()));

    // The chosen entry may be a link; the file it names is opened without
    // following a link again, so a swap after the check fails instead.
    auto file_path = platform::real_path(chosen);
    struct stat status {};
    if (!file_path || ::stat(file_path->c_str(), &status) != 0) return text::failure(selected_unopenable);
    if (!S_ISREG(status.st_mode)) return text::failure(select_regular);
    if (static_cast<std::uintmax_t>(status.st_size) > max_sql_file_bytes) return text::failure(sql_file_too_large);
    FileDescriptor file(::open(file_path->c_str(), O_RDONLY | no_follow_open));
    if (!file) return text::failure(selected_unopenable);
    struct stat opened {};
    // Repeats the type test on the open file, since the name can change hands after the stat.
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return text::failure(select_regular);
    auto text = read_sql_file_text(file.get());
    file.reset();
    if (!text) return std::unexpected(std::move(text.error()));
    strip_byte_order_mark(*text);
    // Only a file that was read in full is authorised, under the path as chosen and not the
    // resolved one.
    platform::authorize_path(authorized, chosen);
    return SqlFileContent{std::move(names->first), std::move(names->second), std::move(*text)};
}

std::expected<void, std::string> check_sql_file_sizes(std::string_view sql, const std::optional<SqlFileBaseline>& baseline) {
    if (sql.size() > max_sql_file_bytes || (baseline && baseline->sql.size() > max_sql_file_bytes)) {
        return text::failure(sql_file_too_large);
    }
    return {};
}

std::expected<SavedSqlFile, std::string> save_sql_file_task(const SaveSqlFileRequest& request,
                                                           const SaveSqlFileContext& context) {
    // Destination: a path from the interface must be one the user picked or a project file.
    const std::string& destination = request.path;
    if (!request.chosen_in_dialog) {
        if (destination.empty() || !destination.starts_with('/')) return text::failure("Select an absolute SQL file path.");
        if (!platform::plain_file_name(destination)) return text::failure("The SQL file requires a file name.");
        struct stat status {};
        if (::stat(destination.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return text::failure(select_regular);
        if (!platform::is_authorized_path(context.authorized, destination) && !context.is_project_file(destination)) {
            return text::failure("Use Save As to choose this SQL file destination.");
        }
    }

    // Size and names.
    if (auto sizes = check_sql_file_sizes(request.sql, request.baseline); !sizes) return std::unexpected(sizes.error());
    // Also gives the dialog route its checks for an absolute path and a file name, which the block
    // above skips for it.
    auto names = sql_path_and_name(destination);
    if (!names) return std::unexpected(std::move(names.error()));
    const bool applies = request.baseline && baseline_applies(destination, *request.baseline);

    // The file that is written: through a link to the file it names.
    auto written = platform::write_target(destination);
    if (!written) {
        if (written.error() == platform::LinkTargetFailure::uninspectable) return text::failure(not_inspectable);
        return text::failure("The SQL file link cannot be resolved. Choose Save As.");
    }
    const std::filesystem::path target = std::move(*written);
    FileDescriptor existing;
    struct stat opened {};
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        // Only ENOENT means a new file. If the baseline applies, the file the tab came from is
        // gone, which counts as a change.
        if (errno != ENOENT) return text::failure(not_inspectable);
        if (applies) return text::failure(sql_file_changed);
    } else {
        if (!S_ISREG(status.st_mode)) return text::failure(select_regular);
        // Publishing puts a new inode under this one name, so the other hard links would keep the
        // old text.
        if (status.st_nlink >= 2) return text::failure("This SQL file has multiple hard links. Choose Save As to save a separate file.");
        // Write access is asked for although the text goes to the staging file: a rename needs
        // rights on the folder, so it could replace a file the user may not write. Reading is
        // added for content_matches.
        existing = FileDescriptor(::open(target.c_str(), (applies ? O_RDWR : O_WRONLY) | no_follow_open));
        if (!existing) return text::failure("The SQL file could not be opened for writing.");
        // Taken before the content is compared, so a change during or after the comparison shows
        // in file_identity_unchanged.
        if (::fstat(existing.get(), &opened) != 0) return text::failure(not_inspectable);
        if (!S_ISREG(opened.st_mode)) return text::failure(select_regular);
        if (applies && !content_matches(existing.get(), request.baseline->sql)) return text::failure(sql_file_changed);
    }

    // Staging beside the target, then publishing under the save lock.
    if (!target.has_parent_path() || !target.has_filename()) return text::failure("Select a SQL file destination.");
    // Staging sits in the target's folder because neither link nor rename crosses file systems.
    // Mode 0600 keeps a replacement's text to its owner until the old file's metadata is put on
    // it.
    auto staging = platform::create_temporary_file(target.parent_path(), staging_prefix, existing ? 0600 : 0666);
    if (!staging) return text::failure("The SQL file could not be staged for saving.");
    if (!platform::write_file_all(staging->fd(), request.sql)) return text::failure(not_saved);
    if (existing) {
        auto preserved =
            platform::preserve_file_metadata(existing.get(), target, staging->fd(), staging->path(), &opened.st_atim);
        if (!preserved) {
            return std::unexpected(
                std::string("The SQL file's permissions and metadata could not be preserved: ") + preserved.error());
        }
    }
    // The data has to reach the disk before the name does, or a crash could leave the target name
    // on an empty or partial file.
    if (!platform::sync_file(staging->fd())) return text::failure(not_saved);

    {
        // Staging happens outside the lock, so only the check and the publication wait. If two
        // saves opened inode 100 and the first publishes inode 101, the second finds 101 here and
        // stops.
        auto held = sql_save_lock().lock();
        if (!held) return text::failure("SQL file saving is unavailable.");
        constexpr std::string_view not_published = "The SQL file could not be published at its destination.";
        if (!existing) {
            if (!publish_new_file(*staging, target)) return text::failure(not_published);
        } else {
            struct stat current {};
            // lstat is used so that a link put at the target fails the regular file test.
            if (::lstat(target.c_str(), &current) != 0 || !file_identity_unchanged(current, opened)) {
                return text::failure("The SQL file changed or was removed while saving. Review the file or choose Save As before trying again.");
            }
            if (!platform::rename_into_place(staging->path(), target)) return text::failure(not_published);
            staging->release();
        }
    }
    // Held open until now so that the old inode number could not be reused, which would mislead
    // the comparison above.
    existing.reset();

    // Authorised only once the save has succeeded, under the destination as chosen and not the
    // link's target.
    if (request.chosen_in_dialog) platform::authorize_path(context.authorized, destination);
    return SavedSqlFile{std::move(names->first), std::move(names->second)};
}

}  // namespace sorvel::project_sql
