/*
 * Checks that AsyncMutex admits one holder at a time, both for coroutines that wait in lock() and
 * for callers of try_lock(), which answers at once. The first test counts the coroutines inside
 * the lock while four threads run them; the second needs no event loop. In both, the lock is
 * released when the returned guard is destroyed.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "common/async_mutex.hpp"

namespace sorvel {
namespace {

TEST(AsyncMutex, HoldersNeverOverlapEvenAcrossAwaits) {
    asio::io_context io;
    AsyncMutex mutex;
    std::atomic<int> inside = 0, most_inside = 0, finished = 0;
    constexpr int tasks = 64;
    for (int i = 0; i < tasks; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto guard = co_await mutex.lock();
                int now = ++inside;
                most_inside = std::max(most_inside.load(), now);
                // Suspend while holding the lock; other tasks must wait.
                asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::microseconds(50));
                co_await timer.async_wait(asio::use_awaitable);
                --inside;
                ++finished;
            },
            asio::detached);
    }
    // The tasks are queued before the threads start because run() returns once no work is left.
    // After the joins the counters are final, and nothing still refers to the local variables.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(finished, tasks);
    EXPECT_EQ(most_inside, 1);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
    AsyncMutex mutex;
    {
        auto held = mutex.try_lock();
        ASSERT_TRUE(held);
        EXPECT_FALSE(mutex.try_lock());
    }
    EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace sorvel
