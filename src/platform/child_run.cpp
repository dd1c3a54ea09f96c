/*
 * Runs child programs from asio coroutines, with a deadline over the whole run. run_child spawns
 * the child, puts its pid in a ChildGuard, then has read_and_wait drain the captured stream and
 * collect the exit status; run_quiet_child skips the capture. Both waits go through wait_for_exit,
 * which tells the guard once the child is reaped. If a run ends before that, the guard's
 * destructor kills and reaps the child, so the guard has to outlive the coroutine that borrows it.
 */
#include "platform/child_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include <asio/redirect_error.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/deadline.hpp"
#include "platform/child_process.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace sorvel::platform {
namespace {

// The buffer of this size lives across suspensions in the coroutine frame, so it adds to the
// memory held by each capturing run.
constexpr std::size_t read_chunk = 16384;

asio::awaitable<std::expected<ChildExit, ChildRunError>> read_and_wait(UniqueFd output, ChildGuard& guard,
                                                                      std::size_t limit) {
    auto executor = co_await asio::this_coro::executor;
    const int flags = ::fcntl(output.get(), F_GETFL);
    if (flags < 0 || ::fcntl(output.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        co_return std::unexpected(ChildRunError::read_failed);
    }
    // release() passes ownership to the stream, which closes the descriptor from here on; on the
    // failure return above, `output` still closes it.
    asio::posix::stream_descriptor stream(executor, output.release());
    ChildExit result;
    std::array<char, read_chunk> buffer{};
    for (;;) {
        std::error_code error;
        const std::size_t count =
            co_await stream.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        result.output.append(buffer.data(), count);
        // Exactly `limit` bytes are accepted. Leaving here without waiting means the child is
        // unreaped, so the guard in run_child kills it.
        if (result.output.size() > limit) co_return std::unexpected(ChildRunError::over_limit);
        // End of file comes only when every holder of the write end has closed it, including
        // processes the child started that inherited the stream.
        if (error == asio::error::eof) break;
        if (error) co_return std::unexpected(ChildRunError::read_failed);
    }
    stream.close();
    auto status = co_await wait_for_exit(guard);
    if (!status) co_return std::unexpected(status.error());
    result.exit_status = *status;
    co_return result;
}

}  // namespace

ChildGuard::~ChildGuard() {
    // After reaped() the pid is -1. Returning here avoids signalling a pid the system may have
    // reused, and keeps -1 away from kill, where it would address every process the caller may
    // signal.
    if (pid_ <= 0) return;
    ::kill(group_ ? -pid_ : pid_, SIGKILL);
    // The wait blocks, but SIGKILL cannot be caught or ignored; without the wait the child would
    // remain a zombie.
    int ignored = 0;
    while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
}

asio::awaitable<std::expected<int, ChildRunError>> wait_for_exit(ChildGuard& guard) {
    auto status = co_await await_child_exit(guard.pid());
    // Called only on success: after a failed wait the guard still owns the child and ends it.
    if (status) guard.reaped();
    co_return status;
}

asio::awaitable<std::expected<ChildExit, ChildRunError>> run_child(ChildRun run, ChildSetup setup) {
    // Standard input is a pipe closed at once: the child sees its end.
    const ChildStream output = setup.read_error ? ChildStream::null_device : ChildStream::pipe;
    // Only the captured stream gets a pipe. The other goes to /dev/null, since a pipe nobody reads
    // would fill up and stall the child.
    const ChildStream error = setup.read_error ? ChildStream::pipe : ChildStream::null_device;
    auto child = spawn_child_with(run.path, run.arguments, run.environment, ChildStreams{ChildStream::pipe, output, error},
                                  true, setup.working_directory);
    if (!child) co_return std::unexpected(ChildRunError::start_failed);
    // Created before the first suspension so that every later exit is covered. `true` matches the
    // own_group argument of the spawn above, which makes the negated pid a valid group.
    ChildGuard guard(child->pid, true);
    child->input.reset();
    UniqueFd captured = setup.read_error ? std::move(child->error) : std::move(child->output);
    if (!captured) co_return std::unexpected(ChildRunError::no_output);
    // The outer result says whether the deadline held, the inner one how the run went.
    auto outcome = co_await with_deadline(read_and_wait(std::move(captured), guard, run.output_limit), run.time_limit);
    if (!outcome) co_return std::unexpected(ChildRunError::timed_out);
    co_return std::move(*outcome);
}

// Uses the defaults of ChildSetup: standard output is captured and the child stays in this
// process's working directory.
asio::awaitable<std::expected<ChildExit, ChildRunError>> run_child(ChildRun run) {
    // A named setup: GCC 12 frees a braced temporary of a co_await expression twice.
    ChildSetup setup;
    co_return co_await run_child(std::move(run), std::move(setup));
}

asio::awaitable<std::expected<int, ChildRunError>> run_quiet_child(std::string path, std::vector<std::string> arguments,
                                                                   std::vector<std::string> environment,
                                                                   std::chrono::steady_clock::duration time_limit) {
    auto pid = spawn_quiet_child(path, arguments, environment);
    if (!pid) co_return std::unexpected(ChildRunError::start_failed);
    // The quiet child is spawned without a group of its own, so the guard must signal the single
    // pid.
    ChildGuard guard(*pid, false);
    auto outcome = co_await with_deadline(wait_for_exit(guard), time_limit);
    if (!outcome) co_return std::unexpected(ChildRunError::timed_out);
    co_return *outcome;
}

// `pid` must be a child of this process that has not been reaped; otherwise waitpid fails and the
// result is wait_failed.
asio::awaitable<std::expected<int, ChildRunError>> await_child_exit(pid_t pid) {
    // glibc 2.36 declares pidfd_open without C linkage; the system call itself is plain.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) co_return std::unexpected(ChildRunError::wait_failed);
    asio::posix::stream_descriptor exit_watch(co_await asio::this_coro::executor, pidfd);
    std::error_code error;
    co_await exit_watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(ChildRunError::wait_failed);
    int status = 0;
    pid_t done = -1;
    while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // The pidfd can turn readable a moment before the exited child can be reaped: its exit has begun, so a
    // blocking wait ends at once.
    if (done == 0) {
        while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    if (done != pid) co_return std::unexpected(ChildRunError::wait_failed);
    // A child that calls exit(3) gives 3; one ended by SIGKILL has no exit code and gives -1.
    co_return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    // The test of `entry` covers a null environ, as clearenv leaves it; the result is then empty.
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace sorvel::platform
