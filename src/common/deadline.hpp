#pragma once

// A deadline raced against an operation: the answer, or nothing when the
// time passed first (the operation is then cancelled at its current wait).

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace sorvel {

namespace detail {
// Asio's `||` splices a std::variant answer into its own variant, so a variant
// whose second alternative won would read as the timer; the box keeps it whole.
template <class T>
struct DeadlineAnswer {
    T value;
};

template <class T>
asio::awaitable<DeadlineAnswer<T>> boxed_answer(asio::awaitable<T> operation) {
    // Awaited apart from the braces: GCC 12 destroys a co_await inside a braced initializer twice.
    T answer = co_await std::move(operation);
    co_return DeadlineAnswer<T>{std::move(answer)};
}
}  // namespace detail

template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await (detail::boxed_answer(std::move(operation)) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome).value));
    co_return std::nullopt;
}

}  // namespace sorvel
