#pragma once

// Runs one coroutine to its end, on a private io_context or on a runtime, and
// answers its result.

#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "command/runtime.hpp"

namespace sorvel::testing {

template <class T>
T run_task(asio::awaitable<T> task) {
    asio::io_context io;
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return result.get();
}

template <class T>
T run_on(command::Runtime& runtime, asio::awaitable<T> task) {
    return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
}

}  // namespace sorvel::testing
