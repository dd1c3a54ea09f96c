#pragma once

// projects.json read ahead, while the first window's page starts, so that the
// window's load finds the workspace read and validated. The load takes it only
// while projects.json is still the file it came from; otherwise it reads again.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "model/workspace.hpp"
#include "platform/file_descriptor.hpp"

namespace sorvel::workspace {

// What tells one state of a file from another: a replaced file (every write of
// the store renames a new one into place) is another inode, a file changed in
// place has another size or times (times to the kernel's clock tick: another
// program's same-size rewrite within one tick of the read goes unseen).
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct EarlyWorkspace {
    model::WorkspaceState workspace;  // validated, as load_workspace_state answers it
    FileStamp stamp;
    // Held open so that the file's inode number cannot be given to a new file while the workspace waits.
    platform::FileDescriptor file;
};

// The stored workspace, validated, or nothing when it is missing, unreadable
// or invalid: the load then meets the same and answers as it always does.
// Blocking; the caller holds the workspace lock.
std::optional<EarlyWorkspace> read_workspace_early(const std::filesystem::path& projects);

// The workspace read early, when `projects` is still the file it was read
// from; empties `early` either way. The caller holds the workspace lock.
std::optional<model::WorkspaceState> take_early_workspace(std::optional<EarlyWorkspace>& early,
                                                          const std::filesystem::path& projects);

}  // namespace sorvel::workspace
