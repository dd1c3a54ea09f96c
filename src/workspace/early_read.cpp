#include "workspace/early_read.hpp"

#include <fcntl.h>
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
    // As the load opens it: through a link, and a FIFO is never waited on.
    platform::FileDescriptor file(::open(projects.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::size_t>(status.st_size) > max_workspace_bytes) {
        return std::nullopt;
    }
    auto bytes = platform::read_open_file(file.get(), max_workspace_bytes, static_cast<std::size_t>(status.st_size));
    if (!bytes) return std::nullopt;
    auto workspace = parse_workspace_text(*bytes);
    if (!workspace) return std::nullopt;
    // Written while it was read (by a program that does not replace it whole): not taken.
    struct stat after {};
    if (::fstat(file.get(), &after) != 0 || stamp_of(after) != stamp_of(status)) return std::nullopt;
    return EarlyWorkspace{std::move(*workspace), stamp_of(status), std::move(file)};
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
