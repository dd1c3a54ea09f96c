#pragma once

// Starting a child program with an argument vector (never a shell line),
// its standard input and output on pipes and its standard error discarded.

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace sorvel::platform {

// An owned file descriptor, closed once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    // Hands the descriptor to a new owner.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

struct ChildProcess {
    pid_t pid = -1;
    UniqueFd input;   // the child's standard input (write end)
    UniqueFd output;  // the child's standard output (read end)
    UniqueFd error;   // the child's standard error (read end), when piped
};

// Where each of a child's standard streams leads.
enum class ChildStream { null_device, pipe };

struct ChildStreams {
    ChildStream input = ChildStream::null_device;
    ChildStream output = ChildStream::pipe;
    ChildStream error = ChildStream::pipe;
};

// Starts `path` with exactly `arguments` (argv[0] first) and `environment`
// ("NAME=value" entries, nothing inherited), standard input and output on
// pipes and standard error on /dev/null. Only descriptors 0 to 2 reach the
// child; its signal mask is empty and SIGPIPE has its default action.
// Fails with the errno of the failed step.
// With `own_group` the child leads a new process group, so that everything it
// starts can be ended with it (kill of minus its pid).
std::expected<ChildProcess, int> spawn_child(const std::string& path, const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment, bool own_group = false);

// Starts `path` like spawn_child, each standard stream on a pipe or on
// /dev/null as `streams` says; a non-empty `working_directory` is the
// child's current folder.
std::expected<ChildProcess, int> spawn_child_with(const std::string& path, const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment, ChildStreams streams,
                                                  bool own_group, const std::string& working_directory = {});

// Starts `path` like spawn_child, with all three standard streams on
// /dev/null: for programs that hand their work on (a browser) and must not
// keep a pipe of this process open.
std::expected<pid_t, int> spawn_quiet_child(const std::string& path, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment);

// Writes all of `bytes`, retrying interrupted and partial writes; SIGPIPE is
// blocked on the calling thread so a closed reader is an error, not a signal.
bool write_all(int fd, std::string_view bytes);

// Reads until end of input or until more than `limit` bytes were read.
// Fails on a read error.
std::expected<std::string, int> read_capped(int fd, std::size_t limit);

}  // namespace sorvel::platform
