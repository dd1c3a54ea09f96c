#pragma once

// Replacing a file so that readers in any process see either the old or the
// complete new content: a temporary sibling, written whole and synced, then
// renamed over the target.

#include <expected>
#include <filesystem>
#include <string_view>

namespace sorvel::platform {

enum class AtomicWriteFailure {
    no_parent,          // the target has no parent directory (root, empty path)
    create_directory,   // the directory chain could not be created
    create_temporary,   // no temporary file (65,536 names tried, or another error)
    write,              // writing or syncing the temporary file failed
    replace,            // the rename over the target failed
};

// Names tried for one temporary file before giving up.
inline constexpr unsigned temporary_name_attempts = 65'536;

// Creates the directory and any missing ancestors, each new one owner-only (0700).
bool create_private_directories(const std::filesystem::path& directory);

// Writes text to target atomically. The temporary sibling is named prefix plus
// six random letters or digits, created exclusively with mode 0600. On every
// failure the target is left as it was and the temporary file is removed.
// Temporary files of the same prefix left by a killed writer are removed first.
std::expected<void, AtomicWriteFailure> write_file_atomically(const std::filesystem::path& target,
                                                              std::string_view text,
                                                              std::string_view temporary_prefix);

}  // namespace sorvel::platform
