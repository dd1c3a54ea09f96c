/*
 * Decides whether a process runs the expected executable, using what /proc reports about it.
 * authenticated_parent derives the install prefix from its own executable, builds the one path its
 * parent may run, and checks that file, then the tracer and the loader variables through
 * parent_refusal. verify_running_executable works in the other direction, comparing a process's
 * open executable with a known device, inode and SHA-256 digest. Information that cannot be read
 * leads to a refusal, or to `unreadable`, and never to acceptance.
 */
#include "platform/code_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include <openssl/evp.h>

namespace sorvel::platform {
namespace {

namespace fs = std::filesystem;

// The entries used here are status, environ and exe.
std::string proc_path(pid_t pid, std::string_view entry) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

// Closes its descriptor at scope end, which covers the several early returns of
// verify_running_executable.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// "TracerPid:\t0" in /proc/<pid>/status; a missing line counts as traced.
bool is_traced(pid_t pid) {
    std::ifstream status(proc_path(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        constexpr std::string_view key = "TracerPid:";
        if (line.starts_with(key)) {
            std::istringstream value(line.substr(key.size()));
            long tracer = -1;
            value >> tracer;
            // A value that does not parse as a number counts as traced, like a missing line.
            return !value || tracer != 0;
        }
    }
    return true;
}

// The first refused loader variable in the environment the process was
// started with (what the loader saw); an unreadable environment counts as one.
std::optional<std::string_view> started_with_refused_loader_variable(pid_t pid) {
    std::ifstream environ(proc_path(pid, "environ"), std::ios::binary);
    if (!environ) return refused_loader_variables[0];
    std::string entry;
    // Entries in this file are separated by NUL bytes, not newlines, so a value containing a
    // newline stays in one piece.
    while (std::getline(environ, entry, '\0')) {
        for (auto name : refused_loader_variables) {
            // The '=' must follow the name directly: "LD_PRELOAD=" matches even with an empty
            // value, while "LD_PRELOAD_X=1" does not.
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return name;
        }
    }
    // Reaching the end sets eofbit and failbit but not badbit, so this catches only a read that
    // broke off and may have missed entries.
    if (environ.bad()) return refused_loader_variables[0];
    return std::nullopt;
}

// The parent's executable file: the path the kernel reports must name a
// regular file, not writable by group or others, that is the same inode the
// parent runs (so a file swapped in after the start does not count).
bool parent_executable_is(pid_t parent, const fs::path& expected) {
    auto running = process_executable(parent);
    // A plain path comparison is enough because process_executable returns a normalised absolute
    // path and `expected` is built from another such path.
    if (!running || *running != expected) return false;
    struct stat on_disk {};
    struct stat executing {};
    // lstat does not follow a final link, so a symbolic link at the expected path is refused even
    // if it leads to the right file.
    if (::lstat(expected.c_str(), &on_disk) != 0 || !S_ISREG(on_disk.st_mode)) return false;
    // Mode 0755 passes; 0775 and 0757 are refused.
    if ((on_disk.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    // stat follows the exe link to the file being executed, which the kernel resolves by the file
    // itself and not by its name.
    if (::stat(proc_path(parent, "exe").c_str(), &executing) != 0) return false;
    // An inode number is unique only within one file system, so the device has to match too.
    return on_disk.st_dev == executing.st_dev && on_disk.st_ino == executing.st_ino;
}

}  // namespace

std::optional<fs::path> process_executable(pid_t pid) {
    std::error_code error;
    auto path = fs::read_symlink(proc_path(pid, "exe"), error);
    if (error || path.empty() || !path.is_absolute()) return std::nullopt;
    // The kernel appends " (deleted)" when the file was removed or replaced.
    if (path.native().ends_with(" (deleted)")) return std::nullopt;
    // Works on the text alone, without touching the file system; the kernel has already resolved
    // the links.
    return path.lexically_normal();
}

// Only the directory name is checked: /opt/x/bin/tool gives /opt/x, whatever the file is called.
std::optional<fs::path> application_prefix(const fs::path& executable) {
    const auto directory = executable.parent_path();
    if (directory.filename() != application_directory_name) return std::nullopt;
    return directory.parent_path();
}

// Checks the last three components and strips them: /usr/libexec/sorvel/sorvel-credentials gives
// /usr. Any other layout gives nothing, which makes authenticated_parent return false.
std::optional<fs::path> broker_prefix(const fs::path& executable) {
    if (executable.filename() != broker_file_name) return std::nullopt;
    const auto sorvel = executable.parent_path();
    const auto libexec = sorvel.parent_path();
    if (sorvel.filename() != "sorvel" || libexec.filename() != "libexec") return std::nullopt;
    return libexec.parent_path();
}

// The inverse of broker_prefix, so the two must change together if the layout does.
fs::path broker_path_in(const fs::path& prefix) { return prefix / broker_directory / broker_file_name; }

// A tracer is reported ahead of a loader variable when both apply. The returned name views a
// constant from refused_loader_variables, so it stays valid after the call.
ParentRefusal parent_refusal(pid_t pid) {
    if (is_traced(pid)) return {ParentRefusal::Kind::traced, {}};
    if (auto variable = started_with_refused_loader_variable(pid)) return {ParentRefusal::Kind::loader_variable, *variable};
    return {};
}

bool authenticated_parent() {
    const pid_t parent = ::getppid();
    // getppid gives 1 once init has adopted this process after its starter exited, and 0 when the
    // parent lies in another pid namespace.
    if (parent <= 1) return false;
    const auto self = process_executable(::getpid());
    if (!self) return false;
    const auto prefix = broker_prefix(*self);
    if (!prefix) return false;
    // With the broker at /usr/libexec/sorvel/sorvel-credentials, the only accepted parent is
    // /usr/bin/sorvel.
    const auto expected = *prefix / application_directory_name / application_file_name;
    if (!parent_executable_is(parent, expected)) return false;
    if (parent_refusal(parent).kind != ParentRefusal::Kind::none) return false;
    // A parent that exited meanwhile (and whose id may be reused) is refused.
    return ::getppid() == parent;
}

std::optional<std::string> sha256_hex_of_fd(int fd) {
    // The deleter frees the digest context on every return below.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::array<unsigned char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        // Input without any bytes is not a failure: it yields the digest of empty data. The
        // descriptor's offset is left at the end, so a second call on it would hash nothing.
        if (count == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first, so byte 0x3f becomes "3f"; the 32 bytes of a SHA-256 digest give
        // 64 characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        // Upper-case digits are refused because digests are compared as text, and sha256_hex_of_fd
        // produces lower case.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

RunningCheck verify_running_executable(pid_t pid, FileIdentity file, std::string_view sha256_hex) {
    // Opening /proc/<pid>/exe opens the file the process executes, even when
    // its path has been replaced since the start.
    Fd running(::open(proc_path(pid, "exe").c_str(), O_RDONLY | O_CLOEXEC));
    if (running.get() < 0) return RunningCheck::unreadable;
    struct stat info {};
    if (::fstat(running.get(), &info) != 0) return RunningCheck::unreadable;
    // The inode comparison is cheap and comes before hashing the whole file. It cannot notice
    // contents rewritten in place, which the digest does.
    if (FileIdentity{info.st_dev, info.st_ino} != file) return RunningCheck::mismatch;
    // Hashing the same descriptor that fstat examined ensures that both checks speak of one file.
    const auto digest = sha256_hex_of_fd(running.get());
    if (!digest) return RunningCheck::unreadable;
    return *digest == sha256_hex ? RunningCheck::ok : RunningCheck::mismatch;
}

}  // namespace sorvel::platform
