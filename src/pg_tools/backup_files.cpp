/*
 * Recognises a backup by its content and measures its size. inspect_backup_path accepts a folder
 * by its toc.dat, sized through directory_archive_bytes, and a regular file by its leading bytes,
 * with the extension consulted only for plain SQL. Those two functions block, so the coroutines at
 * the end run them through run_blocking_caught and give a fixed message when that call itself
 * fails.
 */
#include "pg_tools/backup_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "model/record_form.hpp"
#include "platform/file_descriptor.hpp"

namespace sorvel::model {

template <>
struct Record<pg_tools::BackupFile> {
    static constexpr std::string_view expecting = "struct BackupFile";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"path", &pg_tools::BackupFile::path, Presence::required},
        Member{"format", &pg_tools::BackupFile::format, Presence::required},
        Member{"bytes", &pg_tools::BackupFile::bytes, Presence::required},
    };
};

// Matches the extern template declaration in the header, which leaves this unit to supply the
// code.
template struct RecordForm<pg_tools::BackupFile>;

}  // namespace sorvel::model

namespace sorvel::pg_tools {
namespace {

constexpr const char* not_a_directory_backup = "Choose a folder created by a pg_dump directory backup.";
constexpr const char* sizes_unreadable = "Cannot read the directory archive's file sizes.";

// The text after the last dot of the final name; none for "name", ".sql" and "..".
std::string extension_of(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    // In ".." the last dot is at index 1, so the test for a leading dot does not cover it and the
    // name is compared directly.
    if (dot == std::string::npos || dot == 0 || name == "..") return {};
    return name.substr(dot + 1);
}

// Compares without regard to case, so "SQL" and "Sql" match. The casts to unsigned char are needed
// because std::tolower is undefined for most negative values, which a non-ASCII char can be.
bool is_sql_extension(const std::string& extension) {
    if (extension.size() != 3) return false;
    const char lower[] = {static_cast<char>(std::tolower(static_cast<unsigned char>(extension[0]))),
                          static_cast<char>(std::tolower(static_cast<unsigned char>(extension[1]))),
                          static_cast<char>(std::tolower(static_cast<unsigned char>(extension[2])))};
    // The array has no terminating NUL, hence the explicit length.
    return std::string_view(lower, 3) == "sql";
}

}  // namespace

// The enum value is the index into names, so the two must keep the same order: custom is 1 and
// gives "custom".
std::string_view format_name(BackupFormat format) { return model::EnumNames<BackupFormat>::names[static_cast<std::size_t>(format)]; }

model::ReadResult<BackupFile> BackupFile::from_arg(const model::Json& value) { return model::read_json_value<BackupFile>(value); }

// Gives the full sum or an error, not a partial total: one entry that cannot be examined fails the
// whole call. Subfolders are skipped, not entered.
std::expected<std::uint64_t, AppError> directory_archive_bytes(const std::string& path) {
    platform::FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(app_error_from_message(sizes_unreadable));
    // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and folder
    // stays valid for the fstatat calls.
    DIR* listing = ::fdopendir(::dup(folder.get()));
    if (!listing) return std::unexpected(app_error_from_message(sizes_unreadable));
    std::uint64_t total = 0;
    std::expected<std::uint64_t, AppError> outcome;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared first.
    errno = 0;
    while (dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat status {};
        // Looks the name up relative to the open folder and does not follow links, so a symbolic
        // link is seen as a link and skipped below.
        if (::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            outcome = std::unexpected(app_error_from_message(sizes_unreadable));
            break;
        }
        if (!S_ISREG(status.st_mode)) continue;
        const auto size = static_cast<std::uint64_t>(status.st_size);
        // Compares by subtraction because total + size could itself wrap around.
        if (total > UINT64_MAX - size) {
            outcome = std::unexpected(app_error_from_message("The combined size of the directory archive is too large."));
            break;
        }
        total += size;
        errno = 0;
    }
    // Read before closedir, which may change errno. An error set inside the loop is kept as it is.
    if (outcome && errno != 0) outcome = std::unexpected(app_error_from_message(sizes_unreadable));
    ::closedir(listing);
    if (!outcome) return outcome;
    return total;
}

std::expected<BackupFile, AppError> inspect_backup_path(const std::string& path) {
    // The empty test must come first, since front() on an empty string is undefined.
    if (path.empty() || path.front() != '/') return std::unexpected(app_error_from_message("Choose an absolute backup file path."));
    struct stat status {};
    // stat follows links, so a link to a folder counts as a folder. If it fails, control goes on
    // to the open below, which reports the error.
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        struct stat toc {};
        const std::string toc_path = (std::filesystem::path(path) / "toc.dat").string();
        if (::stat(toc_path.c_str(), &toc) != 0 || !S_ISREG(toc.st_mode) || toc.st_size <= 0) {
            return std::unexpected(app_error_from_message(not_a_directory_backup));
        }
        auto bytes = directory_archive_bytes(path);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return BackupFile{path, BackupFormat::directory, *bytes};
    }
    // Not blocking: a FIFO or device is opened without waiting and refused below.
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::unexpected(app_error_from_message("The backup file cannot be opened."));
    // Asks the open descriptor rather than the path, so the type and size belong to the very file
    // that is read next.
    if (::fstat(file.get(), &status) != 0) return std::unexpected(app_error_from_message("The backup file cannot be inspected."));
    if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
        return std::unexpected(app_error_from_message("Choose a nonempty SQL, custom or tar backup file."));
    }
    std::array<char, backup_head_bytes> head{};
    std::size_t read = 0;
    // A read may return fewer bytes than asked for, so it repeats until the buffer is full or the
    // file ends. A 100-byte file leaves read at 100.
    while (read < head.size()) {
        const ssize_t count = ::read(file.get(), head.data() + read, head.size() - read);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(app_error_from_message("The backup file cannot be read."));
        if (count == 0) break;
        read += static_cast<std::size_t>(count);
    }
    // Covers only the bytes read. The rest of head is zero, and including it would make a short
    // SQL file fail the NUL test below.
    const std::string_view bytes(head.data(), read);
    BackupFormat format;
    // Signatures are tested before the extension, so a custom archive named "x.sql" is still
    // custom. Plain SQL needs both the extension and no NUL byte in the part read.
    if (bytes.size() >= 5 && bytes.starts_with("PGDMP")) {
        format = BackupFormat::custom;
    } else if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("toc.dat\0", 8)) {
        format = BackupFormat::tar;
    } else if (is_sql_extension(extension_of(path)) && bytes.find('\0') == std::string_view::npos) {
        format = BackupFormat::plain;
    } else {
        return std::unexpected(app_error_from_message(
            "Choose a pg_dump custom archive, tar archive, directory backup or plain SQL (.sql) backup."));
    }
    return BackupFile{path, format, static_cast<std::uint64_t>(status.st_size)};
}

// The path is moved into the closure, so the blocking work owns its copy. The outer result says
// whether the work ran; the inner one is the inspection's own answer and is passed on unchanged.
asio::awaitable<std::expected<BackupFile, AppError>> inspect_backup_file(command::Runtime& runtime, std::string path) {
    auto work = [path = std::move(path)] { return inspect_backup_path(path); };
    auto inspected = co_await command::run_blocking_caught(runtime, std::move(work));
    if (!inspected) co_return std::unexpected(app_error_from_message("The backup file cannot be inspected."));
    co_return std::move(*inspected);
}

asio::awaitable<std::expected<std::uint64_t, AppError>> directory_archive_size(command::Runtime& runtime, std::string path) {
    auto work = [path = std::move(path)] { return directory_archive_bytes(path); };
    auto measured = co_await command::run_blocking_caught(runtime, std::move(work));
    if (!measured) co_return std::unexpected(app_error_from_message(sizes_unreadable));
    co_return std::move(*measured);
}

}  // namespace sorvel::pg_tools
