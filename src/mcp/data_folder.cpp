// The owner-only data folder and mcp.lock with its holder's record.
#include "mcp/data_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "platform/atomic_file.hpp"

namespace sorvel::mcp {
namespace {

// Prepares the data folder and its lock file, and keeps in that file a short text saying which
// kind of process holds the lock. The writer and the reader share the two constants below and
// compare whole contents, newline included, so both sides follow when a text changes. Nothing here
// takes the lock: callers do that on the opened descriptor.
constexpr std::string_view application_record = "application\n";
constexpr std::string_view mcp_server_record = "mcp-server\n";

}  // namespace

std::expected<void, std::string> prepare_data_directory(const std::filesystem::path& directory) {
    if (!platform::create_private_directories(directory)) return std::unexpected(std::string(data_directory_unavailable));
    return {};
}

std::expected<platform::FileDescriptor, std::string> open_lock_file(const std::filesystem::path& directory) {
    const auto path = directory / lock_file_name;
    platform::FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return std::unexpected(std::string(data_directory_unavailable));
    return file;
}

void record_lock_holder(int lock_file, LockHolder holder) {
    // LockHolder::unknown maps to an empty record, so the file is emptied and nothing is written.
    const std::string_view record = holder == LockHolder::application ? application_record
                                    : holder == LockHolder::mcp_server ? mcp_server_record
                                                                       : std::string_view();
    // A record that cannot be written reads as unknown, which never claims the application.
    if (::ftruncate(lock_file, 0) != 0 || record.empty()) return;
    if (::pwrite(lock_file, record.data(), record.size(), 0) < 0) return;
}

LockHolder read_lock_holder(int lock_file) {
    std::array<char, 32> buffer{};
    // Reads from offset 0 wherever the descriptor stands. The buffer is longer than either record
    // (12 and 11 bytes), so extra bytes after a record make the comparison fail.
    const ssize_t read = ::pread(lock_file, buffer.data(), buffer.size(), 0);
    if (read <= 0) return LockHolder::unknown;
    const std::string_view record(buffer.data(), static_cast<std::size_t>(read));
    if (record == application_record) return LockHolder::application;
    if (record == mcp_server_record) return LockHolder::mcp_server;
    return LockHolder::unknown;
}

}  // namespace sorvel::mcp
