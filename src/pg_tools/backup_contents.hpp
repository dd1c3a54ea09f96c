#pragma once

// An archive backup's table of contents, read with pg_restore --list: one
// entry per object with the archive's entry id and its listing line, so that
// a restore can be limited to chosen entries.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "command/runtime.hpp"
#include "model/json_form.hpp"
#include "pg_tools/backup_files.hpp"

namespace sorvel::pg_tools {

inline constexpr std::size_t max_toc_bytes = 16 * 1024 * 1024;
inline constexpr std::size_t max_toc_entries = 20'000;
inline constexpr auto toc_time_limit = std::chrono::seconds(60);

struct BackupContentEntry {
    std::uint32_t id = 0;
    std::string label;

    bool operator==(const BackupContentEntry&) const = default;
};

std::optional<BackupContentEntry> parse_toc_line(std::string_view line);

// The object's description: the fourth space-separated piece of the line (or its last piece).
std::string toc_display_label(std::string_view line);

// Every entry of the listing with its whole line as label.
asio::awaitable<std::expected<std::vector<BackupContentEntry>, AppError>> list_backup_toc(
    command::Runtime& runtime, BackupFile file, std::optional<std::string> tool_path);

}  // namespace sorvel::pg_tools

namespace sorvel::model {
template <>
struct Form<pg_tools::BackupContentEntry> : RecordForm<pg_tools::BackupContentEntry> {};
extern template struct RecordForm<pg_tools::BackupContentEntry>;
}  // namespace sorvel::model
