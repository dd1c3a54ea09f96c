#pragma once

// Backups on disk: a pg_dump custom, tar or directory archive or a plain SQL
// script, recognised by its first bytes (or, for a folder, its toc.dat) and
// measured. A file is opened without blocking and must be a regular file, so
// a FIFO or a device never hangs the inspection.

#include <array>
#include <cstdint>
#include <string_view>
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "command/runtime.hpp"
#include "model/json_form.hpp"
#include "model/app_error_form.hpp"

namespace sorvel::pg_tools {


enum class BackupFormat { plain, custom, tar, directory };
// What a backup or restore carries: everything, the schema only, or the data only.
enum class BackupContent { all, schema, data };

struct BackupFile {
    std::string path;
    BackupFormat format = BackupFormat::plain;
    std::uint64_t bytes = 0;

    bool operator==(const BackupFile&) const = default;
    static model::ReadResult<BackupFile> from_arg(const model::Json& value);
};

inline constexpr std::size_t backup_head_bytes = 512;

std::string_view format_name(BackupFormat format);

// Recognises the backup at `path` (blocking; callers run it on the blocking pool).
std::expected<BackupFile, AppError> inspect_backup_path(const std::string& path);
// The sum of the sizes of the regular files directly inside the folder (blocking).
std::expected<std::uint64_t, AppError> directory_archive_bytes(const std::string& path);

asio::awaitable<std::expected<BackupFile, AppError>> inspect_backup_file(command::Runtime& runtime, std::string path);
asio::awaitable<std::expected<std::uint64_t, AppError>> directory_archive_size(command::Runtime& runtime, std::string path);

}  // namespace sorvel::pg_tools

namespace sorvel::model {
template <>
struct EnumNames<pg_tools::BackupFormat> {
    static constexpr std::array<std::string_view, 4> names{"plain", "custom", "tar", "directory"};
};
template <>
struct EnumNames<pg_tools::BackupContent> {
    static constexpr std::array<std::string_view, 3> names{"all", "schema", "data"};
};
// Parallel jobs are read as an unsigned 8-bit number.
inline constexpr char u8_name[] = "u8";
template <>
struct Form<std::uint8_t> : UnsignedForm<std::uint8_t, 0xff, u8_name> {};
template <>
struct Form<pg_tools::BackupFile> : RecordForm<pg_tools::BackupFile> {};
extern template struct RecordForm<pg_tools::BackupFile>;
}  // namespace sorvel::model
