/*
 * Starts programs with posix_spawn and moves bytes over the pipes to them. The spawn functions
 * fill a SpawnSetup with signal settings and an ordered list of file actions, then pass it to
 * spawn_with, which makes the call. Setup steps are chained through one status, so the first
 * failure skips the rest and its error number is returned. spawn_child_with gives the caller this
 * process's pipe ends in a ChildProcess, while write_all and read_capped are blocking helpers that
 * work on a plain descriptor.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace sorvel::platform {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same posix_spawn objects twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child starts with no blocked signal and SIGPIPE at its default action,
// in a process group of its own when asked.
int clean_signals(SpawnSetup& setup, bool own_group) {
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Each flag makes posix_spawn use the matching attribute set below; without its flag, the
    // attribute is ignored.
    const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (own_group ? POSIX_SPAWN_SETPGROUP : 0);
    int status = posix_spawnattr_setflags(&setup.attributes, flags);
    // Group 0 means a group whose id is the child's own pid, which is what lets a caller signal
    // the whole group through the negated pid.
    if (status == 0 && own_group) status = posix_spawnattr_setpgroup(&setup.attributes, 0);
    // A spawned child inherits the calling thread's mask, and write_all leaves SIGPIPE blocked on
    // its thread, so the mask is emptied explicitly.
    if (status == 0) status = posix_spawnattr_setsigmask(&setup.attributes, &none);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // child.
    if (status == 0) status = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    return status;
}

// Builds the null-terminated array that exec expects. The pointers lead into `texts`, which must
// outlive the result and stay unmodified while it is in use. The const_cast only satisfies the
// char* const[] parameter type of posix_spawn.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (const auto& text : texts) result.push_back(const_cast<char*>(text.c_str()));
    result.push_back(nullptr);
    return result;
}

std::expected<pid_t, int> spawn_with(SpawnSetup& setup, const std::string& path, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment) {
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    pid_t pid = -1;
    // posix_spawn returns its error number directly instead of setting errno, so `status` is what
    // gets reported.
    const int status = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (status != 0) return std::unexpected(status);
    return pid;
}

}  // namespace

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // Setting -1 makes a second reset, or the destructor after a reset, do nothing; otherwise it
    // could close an unrelated descriptor that had been given the same number.
    fd_ = -1;
}

std::expected<ChildProcess, int> spawn_child(const std::string& path, const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment, bool own_group) {
    return spawn_child_with(path, arguments, environment,
                            ChildStreams{ChildStream::pipe, ChildStream::pipe, ChildStream::null_device}, own_group);
}

std::expected<ChildProcess, int> spawn_child_with(const std::string& path, const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment, ChildStreams streams,
                                                  bool own_group, const std::string& working_directory) {
    SpawnSetup setup;
    int status = clean_signals(setup, own_group);
    ChildProcess child;
    // Holds the child's pipe ends in this process until the function returns, on success or
    // failure. They must stay open through the spawn because the dup2 actions refer to them, and
    // must be closed afterwards, or reading child.output would never reach end of file.
    std::array<UniqueFd, 3> child_ends;
    const ChildStream kinds[3] = {streams.input, streams.output, streams.error};
    for (int target = 0; target < 3 && status == 0; ++target) {
        if (kinds[target] == ChildStream::null_device) {
            status = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
            continue;
        }
        int ends[2];
        // O_CLOEXEC keeps both ends out of programs that other threads may start at the same time.
        if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
        UniqueFd read_end(ends[0]), write_end(ends[1]);
        // The direction flips for standard input: for target 0 this process keeps the write end
        // and the child gets the read end; for targets 1 and 2 it is the reverse.
        UniqueFd& ours = target == 0 ? child.input : target == 1 ? child.output : child.error;
        ours = target == 0 ? std::move(write_end) : std::move(read_end);
        child_ends[target] = target == 0 ? std::move(read_end) : std::move(write_end);
        // The duplicate made by dup2 does not carry close-on-exec, so it survives into the program
        // while the original pipe descriptor does not.
        status = posix_spawn_file_actions_adddup2(&setup.actions, child_ends[target].get(), target);
    }
    // File actions run in the order they were added, so this must follow the dup2 actions: their
    // source descriptors would already be closed otherwise.
    if (status == 0) status = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (status == 0 && !working_directory.empty()) {
        // The change of folder happens in the child before exec, so a relative `path` is looked up
        // from `working_directory`.
        status = posix_spawn_file_actions_addchdir_np(&setup.actions, working_directory.c_str());
    }
    if (status != 0) return std::unexpected(status);
    auto pid = spawn_with(setup, path, arguments, environment);
    if (!pid) return std::unexpected(pid.error());
    child.pid = *pid;
    return child;
}

std::expected<pid_t, int> spawn_quiet_child(const std::string& path, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment) {
    SpawnSetup setup;
    int status = clean_signals(setup, false);
    if (status == 0) status = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (status == 0) status = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    if (status == 0) status = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    if (status == 0) status = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (status != 0) return std::unexpected(status);
    return spawn_with(setup, path, arguments, environment);
}

bool write_all(int fd, std::string_view bytes) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The previous mask is not saved, so SIGPIPE remains blocked on this thread after the call
    // returns.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A SIGPIPE raised by this write stays pending on this thread;
            // take it so it never reaches the process once unblocked.
            if (written < 0 && errno == EPIPE) {
                // A zero timeout makes sigtimedwait poll: it takes a pending SIGPIPE if there is
                // one and otherwise fails at once, which ends the loop.
                const timespec now{0, 0};
                while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
                }
            }
            return false;
        }
        // A partial write leaves the unsent tail in `bytes`: after 4 of 10 bytes are accepted, the
        // next round offers the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::expected<std::string, int> read_capped(int fd, std::size_t limit) {
    std::string bytes;
    std::array<char, 65536> buffer{};
    // At exactly `limit` bytes the loop reads once more, to learn whether the input ends there or
    // goes on.
    while (bytes.size() <= limit) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::unexpected(errno);
        if (count == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
    // A chunk can overshoot by far, so the result is trimmed to limit + 1 bytes. With limit 10 and
    // 50 bytes read, 11 are returned, and a caller recognises the excess by a size above the
    // limit.
    if (bytes.size() > limit + 1) bytes.resize(limit + 1);
    return bytes;
}

}  // namespace sorvel::platform
