/*
 * The step runs as one branch of an asio `||`, where the first branch to succeed cancels the
 * others, and the index of the winner picks the answer.
 */
#pragma once

// The race of a preparation step against the tool slot's cancel signal and a
// 24-hour deadline (included by tool_runner.hpp).

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace sorvel::pg_tools {

template <class T>
asio::awaitable<std::expected<T, AppError>> race_preparation(asio::awaitable<std::expected<T, AppError>> work,
                                                             std::shared_ptr<CancelSignal> cancel) {
    using namespace asio::experimental::awaitable_operators;
    // The step is a lazy awaitable, so returning here means it never starts.
    if (cancel->raised()) co_return std::unexpected(app_error_from_message(std::string(tool_cancelled)));
    asio::steady_timer limit(co_await asio::this_coro::executor, tool_time_limit);
    auto outcome = co_await (until_cancelled(cancel) || std::move(work) || limit.async_wait(asio::use_awaitable));
    // A step or deadline that finishes just as the signal is raised still counts as cancelled, and
    // its result is dropped.
    if (outcome.index() == 0 || cancel->raised()) {
        co_return std::unexpected(app_error_from_message(std::string(tool_cancelled)));
    }
    if (outcome.index() == 2) co_return std::unexpected(app_error_from_message(std::string(tool_time_limit_passed)));
    co_return std::move(std::get<1>(outcome));
}

}  // namespace sorvel::pg_tools
