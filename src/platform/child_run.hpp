#pragma once

// Running a short-lived child program without holding a thread: no input, its
// output captured up to a limit, a deadline counted from its start, and the
// child killed and reaped whenever the run ends before it exited.

#include <chrono>
#include <cstddef>
#include <expected>
#include <sys/types.h>
#include <string>
#include <vector>

#include <sys/types.h>

#include <asio/awaitable.hpp>

namespace sorvel::platform {

struct ChildRun {
    std::string path;
    std::vector<std::string> arguments;    // argv[0] first
    std::vector<std::string> environment;  // "NAME=value", nothing inherited
    std::chrono::steady_clock::duration time_limit{};
    std::size_t output_limit = 0;
};

// Where the child runs and which of its streams is captured.
struct ChildSetup {
    std::string working_directory;  // empty: this process's
    bool read_error = false;        // capture standard error in place of standard output
};

enum class ChildRunError { start_failed, no_output, read_failed, over_limit, wait_failed, timed_out };

struct ChildExit {
    std::string output;
    int exit_status = -1;  // -1 when a signal ended the child
};

// Kills (with its process group when it leads one) and reaps the child when
// destroyed, unless it was reaped already.
class ChildGuard {
public:
    ChildGuard(pid_t pid, bool group) : pid_(pid), group_(group) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard();
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    void reaped() { pid_ = -1; }

private:
    pid_t pid_;
    bool group_;
};

// Waits on the child's own process descriptor (never on any child of this
// process), then reaps it: its exit status, or -1 when a signal ended it.
asio::awaitable<std::expected<int, ChildRunError>> wait_for_exit(ChildGuard& guard);

// The output is read to its end before the exit status is taken; the deadline
// covers both. Output over the limit ends the run as soon as the extra byte
// arrives.
asio::awaitable<std::expected<ChildExit, ChildRunError>> run_child(ChildRun run, ChildSetup setup);
asio::awaitable<std::expected<ChildExit, ChildRunError>> run_child(ChildRun run);

// Runs a child with its standard streams on /dev/null and waits for its exit
// status (-1 for a signal); on a deadline or a failed wait it is killed.
asio::awaitable<std::expected<int, ChildRunError>> run_quiet_child(std::string path, std::vector<std::string> arguments,
                                                                   std::vector<std::string> environment,
                                                                   std::chrono::steady_clock::duration time_limit);

// Waits for the child's exit without holding a thread (a process descriptor)
// and reaps it: its exit status, or -1 when a signal ended it.
asio::awaitable<std::expected<int, ChildRunError>> await_child_exit(pid_t pid);

// The "NAME=value" entries of this process's environment.
std::vector<std::string> current_environment();

}  // namespace sorvel::platform
