#pragma once

// The asynchronous runtime: one io_context run by a few worker threads for the
// command tasks, a thread of its own for each open PostgreSQL connection's
// driver (common/connection_loops.hpp: a task that awaits a connection goes on
// on that thread, so a reply costs no hand-off between workers and a long
// handler after it holds up only its own connection; a console's commands
// start there too), and a separate pool for blocking work (files, dialogs'
// waits, child programs, the broker). The main thread is none of these.

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace sorvel::command {

class Runtime {
public:
    static constexpr unsigned worker_threads = 4;
    static constexpr unsigned blocking_threads = 8;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::thread_pool& blocking_pool() { return blocking_; }

    // Runs a coroutine detached on the worker threads.
    template <class Awaitable>
    void spawn(Awaitable&& task) {
        asio::co_spawn(io_, std::forward<Awaitable>(task), asio::detached);
    }
    // Runs a coroutine detached on `executor`: a connection's own thread, for
    // a task that mostly awaits that connection.
    template <class Awaitable>
    void spawn(const asio::any_io_executor& executor, Awaitable&& task) {
        asio::co_spawn(executor, std::forward<Awaitable>(task), asio::detached);
    }

    // Stops the workers and the connections' threads and joins them; pending tasks are dropped.
    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

namespace detail {
template <class F>
asio::awaitable<std::invoke_result_t<F&>> invoke_blocking(std::reference_wrapper<F> f) {
    co_return f.get()();
}
}  // namespace detail

// Runs f on the blocking pool and resumes the caller on its own executor.
// GCC 12 destroys a capturing lambda twice when it is a temporary of a
// co_await expression: pass a named callable (`auto work = [..] {..};
// co_await run_blocking(runtime, std::move(work));`), never a lambda written
// in the call.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(Runtime& runtime, F f) {
    co_return co_await asio::co_spawn(runtime.blocking_pool().get_executor(), detail::invoke_blocking(std::ref(f)),
                                      asio::use_awaitable);
}

inline constexpr const char* blocking_task_failed = "The task could not complete.";

// As run_blocking, for work that may throw: a task that ends without a result
// answers the exception's description instead (`blocking_task_failed` for
// anything that is not a std::exception). Callers answer their own sentence
// or pass the description on.
template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> run_blocking_caught(Runtime& runtime, F f) {
    std::string failure;
    try {
        co_return co_await run_blocking(runtime, std::move(f));
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = blocking_task_failed;
    }
    co_return std::unexpected(std::move(failure));
}

}  // namespace sorvel::command
