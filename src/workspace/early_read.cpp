#include "workspace/early_read.hpp"

#include <sys/stat.h>

#include <utility>

#include "platform/bounded_file.hpp"
#include "workspace/store.hpp"

namespace sorvel::workspace {
namespace {

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

FileStamp stamp_of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

}  // namespace

std::optional<EarlyWorkspace> read_workspace_early(const std::filesystem::path& projects) {
    // Opened as the load opens it: through a link, and a FIFO is never waited on.
    auto opened = platform::open_bounded_file(projects, {.limit = max_workspace_bytes, .follow_links = true});
    if (!opened) return std::nullopt;
    const struct stat& status = opened->status;
    auto bytes = platform::read_open_file(opened->file.get(), max_workspace_bytes, static_cast<std::size_t>(status.st_size));
    if (!bytes) return std::nullopt;
    auto workspace = parse_workspace_text(*bytes);
    if (!workspace) return std::nullopt;
    // Written while it was read (by a program that does not replace it whole): not taken.
    struct stat after {};
    if (::fstat(opened->file.get(), &after) != 0 || stamp_of(after) != stamp_of(status)) return std::nullopt;
    return EarlyWorkspace{std::move(*workspace), stamp_of(status), std::move(opened->file)};
}

std::optional<model::WorkspaceState> take_early_workspace(std::optional<EarlyWorkspace>& early,
                                                          const std::filesystem::path& projects) {
    auto taken = std::exchange(early, std::nullopt);
    if (!taken) return std::nullopt;
    struct stat status {};
    if (::stat(projects.c_str(), &status) != 0 || stamp_of(status) != taken->stamp) return std::nullopt;
    return std::move(taken->workspace);
}

}  // namespace sorvel::workspace
