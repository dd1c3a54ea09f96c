#pragma once

// Carrying a file's metadata over to the file that replaces it: owner and
// group (as far as this process may set them), permission bits, the POSIX
// ACL, extended attributes, and the access time; the modification time
// becomes now. Linux has no counterpart of the BSD file flags.

#include <time.h>

#include <expected>
#include <filesystem>
#include <string>

namespace sorvel::platform {

inline constexpr std::string_view ownership_not_preserved = "File ownership could not be preserved.";

// Both files are open. `access_time` is the replaced file's access time as
// the caller saw it before reading the file itself; by default its current
// one. Fails with the operating system's error text, or with
// ownership_not_preserved when the new file ends up with another owner or group.
std::expected<void, std::string> preserve_file_metadata(int replaced_fd, const std::filesystem::path& replaced_path,
                                                        int new_fd, const std::filesystem::path& new_path,
                                                        const struct timespec* access_time = nullptr);

}  // namespace sorvel::platform
