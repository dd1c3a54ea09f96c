#pragma once

// Code identity on Linux: who may talk to whom in the keyring path.
//
// There is no code signing here. Sorvel and its broker are identified by
// where they are installed and by the bytes of their executables:
//   <prefix>/bin/sorvel                          the application
//   <prefix>/libexec/sorvel/sorvel-credentials   the keyring broker
// The build tree mirrors that layout. Both directions of the check live in
// this one file so they can be reviewed together:
//   - the broker accepts only a parent that is <prefix>/bin/sorvel of its own
//     prefix (authenticated_parent);
//   - the application accepts only a running broker whose executable is the
//     file it verified, with the digest it carries (verify_running_executable).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::platform {

inline constexpr std::string_view application_directory_name = "bin";
inline constexpr std::string_view application_file_name = "sorvel";
inline constexpr std::string_view broker_directory = "libexec/sorvel";
inline constexpr std::string_view broker_file_name = "sorvel-credentials";

// The dynamic loader's code-injection variables; a parent started with one
// of them is refused.
inline constexpr std::string_view refused_loader_variables[] = {"LD_PRELOAD", "LD_AUDIT"};

// The file a running process executes, as the kernel reports it (links
// resolved). Nothing when unreadable or when the file was replaced.
std::optional<std::filesystem::path> process_executable(pid_t pid);

// The install prefix of an application executable <prefix>/bin/<name>.
std::optional<std::filesystem::path> application_prefix(const std::filesystem::path& executable);

// The install prefix of a broker executable <prefix>/libexec/sorvel/sorvel-credentials.
std::optional<std::filesystem::path> broker_prefix(const std::filesystem::path& executable);

// <prefix>/libexec/sorvel/sorvel-credentials.
std::filesystem::path broker_path_in(const std::filesystem::path& prefix);

// What the broker refuses in a parent whatever its executable: a tracer
// (a debugger) attached to it, or a refused loader variable it was started with.
struct ParentRefusal {
    enum class Kind { none, traced, loader_variable };
    Kind kind = Kind::none;
    std::string_view variable;  // the loader variable found
};
ParentRefusal parent_refusal(pid_t pid);

// The broker's check of the process that started it. True only when the
// parent (getppid, read twice around the checks) runs <prefix>/bin/sorvel of
// the broker's own prefix, that file is a regular file not writable by group
// or others and is the very file the parent executes, the parent is not
// being traced, and it was not started with a refused loader variable.
bool authenticated_parent();

// Lower-case hex SHA-256 of everything readable from fd (read from its
// current offset), or nothing on a read failure.
std::optional<std::string> sha256_hex_of_fd(int fd);

// True for 64 lower-case hex digits.
bool is_sha256_hex(std::string_view text);

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

enum class RunningCheck { ok, unreadable, mismatch };

// The application's check of a child it started: /proc/<pid>/exe must be
// the verified file (same device and inode) and hash to `sha256_hex`.
RunningCheck verify_running_executable(pid_t pid, FileIdentity file, std::string_view sha256_hex);

}  // namespace sorvel::platform
