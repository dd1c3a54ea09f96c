/*
 * Prepares the folder for model files, turns file metadata into an identity that can be compared
 * later, and judges from metadata and a short record whether a model counts as verified. The
 * folder and identity functions return a fixed sentence on failure, while the yes-or-no checks
 * turn every failed step into false. The memory figure stands apart: sysfs blocks are tried first,
 * then meminfo, and the result is kept for the life of the process.
 */
#include "local_model/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/file_descriptor.hpp"

namespace sorvel::local_model {
namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;
// A record is the bare hexadecimal SHA-256: 32 bytes written as 64 characters, without a newline.
constexpr std::size_t record_bytes = 64;

// lstat describes a symbolic link itself, so a link never passes the type checks of the callers,
// whatever it points to.
bool lstat_path(const std::filesystem::path& path, struct stat& info) { return ::lstat(path.c_str(), &info) == 0; }

// A file that cannot be opened gives an empty string, which the memory functions turn into 0 or a
// block not counted.
std::string read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string{};
}

// Kernel text files end in a newline, which would spoil both the whole-text number parse and the
// comparison with "online".
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

std::expected<std::filesystem::path, std::string> local_models_dir(
    const std::expected<std::filesystem::path, std::string>& data_directory) {
    if (!data_directory) return std::unexpected(storage_unavailable);
    auto folder = *data_directory / "local-models";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(storage_not_created);
    struct stat info {};
    // create_directories also accepts a link that leads to a directory, so the entry itself is
    // examined here. This must come before chmod, which follows links and would change the target.
    if (!lstat_path(folder, info) || !S_ISDIR(info.st_mode)) return std::unexpected(folder_not_real);
    if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(permissions_not_set);
    return folder;
}

std::expected<ModelIdentity, std::string> model_file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (!lstat_path(path, info)) return std::unexpected(download_first);
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular_file);
    if (info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec > 999'999'999) return std::unexpected(identity_unavailable);
    ModelIdentity identity;
    identity.path = path;
    identity.modified = {static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.device = static_cast<std::int64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    // The change time moves even when a program rewrites the file and then restores its
    // modification time, so such a rewrite still yields a different identity.
    identity.changed = {static_cast<std::int64_t>(info.st_ctim.tv_sec), static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
    return identity;
}

bool is_regular_file_no_follow(const std::filesystem::path& path) {
    struct stat info {};
    return lstat_path(path, info) && S_ISREG(info.st_mode);
}

bool model_is_verified(const std::filesystem::path& folder, const ModelSpec& spec) {
    const auto model = folder / spec.filename;
    struct stat info {};
    if (!is_regular_file_no_follow(model)) return false;
    if (::stat(model.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != spec.bytes) return false;
    const auto record = folder / verification_record_name(spec);
    if (!is_regular_file_no_follow(record)) return false;
    if (::stat(record.c_str(), &info) != 0 || static_cast<std::size_t>(info.st_size) != record_bytes) return false;
    // O_NOFOLLOW makes the open itself fail on a link, even if the entry was replaced after the
    // check above.
    platform::FileDescriptor file(::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return false;
    // One byte more than a record, so a file that grew after the size check reads as 65 bytes and
    // is refused.
    char digest[record_bytes + 1];
    std::size_t have = 0;
    while (have < sizeof digest) {
        const ssize_t got = ::read(file.get(), digest + have, sizeof digest - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    return have == record_bytes && std::string_view(digest, record_bytes) == spec.sha256;
}

namespace detail {

// The block size is hexadecimal: "8000000" is 134,217,728 bytes (128 MiB), and 64 online blocks of
// it make 8 GiB.
std::uint64_t memory_from_blocks(const std::filesystem::path& memory_folder) {
    const auto size_text = trimmed(read_small_file(memory_folder / "block_size_bytes"));
    std::uint64_t block = 0;
    auto [end, parsed] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), block, 16);
    if (size_text.empty() || parsed != std::errc() || end != size_text.data() + size_text.size() || block == 0) return 0;
    std::uint64_t online = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(memory_folder, error)) {
        const auto name = entry.path().filename().string();
        // Six is the length of "memory": "memory12" is a block, while "memory" alone or a name
        // with anything but digits after it is not.
        if (!name.starts_with("memory") || name.size() == 6) continue;
        if (name.find_first_not_of("0123456789", 6) != std::string::npos) continue;
        if (trimmed(read_small_file(entry.path() / "state")) == "online") ++online;
    }
    if (error) return 0;
    return online * block;
}

std::uint64_t memory_from_meminfo(const std::string& meminfo) {
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("MemTotal:")) continue;
        std::istringstream fields(line.substr(9));
        std::uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib >> unit) || unit != "kB") return 0;
        const std::uint64_t bytes = kib * 1024;
        // MemTotal leaves out what the kernel reserves, hence the rounding up: 16,000,000 kB is
        // about 15.3 GiB and becomes 16 GiB.
        return (bytes + gib - 1) / gib * gib;
    }
    return 0;
}

}  // namespace detail

std::uint64_t system_memory_gb() {
    static std::once_flag once;
    static std::uint64_t figure = 0;
    // Threads that arrive during the first computation wait for it, so none can read the figure
    // half set.
    std::call_once(once, [] {
        std::uint64_t bytes = detail::memory_from_blocks("/sys/devices/system/memory");
        if (bytes == 0) bytes = detail::memory_from_meminfo(read_small_file("/proc/meminfo"));
        figure = bytes >> 30;
    });
    return figure;
}

}  // namespace sorvel::local_model
