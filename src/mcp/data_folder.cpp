// The owner-only data folder and mcp.lock.
#include "mcp/data_folder.hpp"

#include <fcntl.h>

#include "platform/atomic_file.hpp"

namespace sorvel::mcp {

std::expected<void, std::string> prepare_data_directory(const std::filesystem::path& directory) {
    if (!platform::create_private_directories(directory)) return std::unexpected(std::string(data_directory_unavailable));
    return {};
}

std::expected<platform::FileDescriptor, std::string> open_lock_file(const std::filesystem::path& directory) {
    const auto path = directory / lock_file_name;
    platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return std::unexpected(std::string(data_directory_unavailable));
    return file;
}

}  // namespace sorvel::mcp
