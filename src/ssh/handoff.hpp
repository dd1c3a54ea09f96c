#pragma once

// A value handed from another thread (an SSH session's thread, the blocking
// pool) to one coroutine waiting for it. The waiter may stop waiting at a
// deadline; a value that arrives after that is dropped with the channel.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace sorvel::ssh {

template <class T>
class Handoff {
public:
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

    explicit Handoff(asio::any_io_executor executor) : channel_(std::make_shared<Channel>(std::move(executor), 1)) {}

    // From any thread, once.
    void deliver(T value) const { channel_->try_send(asio::error_code{}, std::move(value)); }

    // Nothing when the waiter was cancelled first.
    asio::awaitable<std::optional<T>> receive() const {
        asio::error_code error;
        T value = co_await channel_->async_receive(asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return std::nullopt;
        co_return std::optional<T>(std::move(value));
    }

private:
    std::shared_ptr<Channel> channel_;
};

// Runs f on the pool without tying the caller to it: the caller gets the
// answer, or nothing when f threw; when the caller stops waiting, f still
// finishes on its own and its answer is dropped.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_on_pool(asio::thread_pool& pool, F f) {
    using T = std::invoke_result_t<F&>;
    Handoff<std::optional<T>> handoff(co_await asio::this_coro::executor);
    asio::post(pool, [handoff, f = std::move(f)]() mutable {
        std::optional<T> answer;
        try {
            answer.emplace(f());
        } catch (...) {
        }
        handoff.deliver(std::move(answer));
    });
    auto received = co_await handoff.receive();
    if (!received) co_return std::nullopt;
    co_return std::move(*received);
}

}  // namespace sorvel::ssh
