#include <chrono>
#include <future>
#include <string>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/deadline.hpp"

namespace sorvel {
namespace {

using namespace std::chrono_literals;
using Raced = std::variant<std::string, std::monostate>;

asio::awaitable<Raced> second_branch_won() { co_return Raced(std::in_place_index<1>); }
asio::awaitable<Raced> first_branch_won() { co_return Raced(std::in_place_index<0>, "rows"); }
asio::awaitable<int> never_answers() {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    co_await timer.async_wait(asio::use_awaitable);
    co_return 1;
}

template <class T>
std::optional<T> run(asio::awaitable<std::optional<T>> work) {
    asio::io_context io;
    auto answer = asio::co_spawn(io, std::move(work), asio::use_future);
    io.run();
    return answer.get();
}

// A race whose own answer is a variant (an export against its cancel flag) keeps
// every alternative; only the timer passing reads as the deadline.
TEST(Deadline, AVariantAnswerIsNeverTakenForTheDeadline) {
    auto second = run(with_deadline(second_branch_won(), 1h));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->index(), 1u);
    auto first = run(with_deadline(first_branch_won(), 1h));
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<0>(*first), "rows");
    EXPECT_FALSE(run(with_deadline(never_answers(), 10ms)));
}

}  // namespace
}  // namespace sorvel
