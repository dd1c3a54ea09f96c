#pragma once

// A value handed from another thread (an SSH session's thread) to one
// coroutine waiting for it. The other thread only stores the value and
// signals an eventfd, never touching the runtime, so a value that arrives
// after the waiter stopped waiting (a deadline) or after the runtime itself
// has gone is simply dropped with the slot.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/file_descriptor.hpp"

namespace sorvel::ssh {

template <class T>
class Handoff {
public:
    Handoff() : slot_(std::make_shared<Slot>()) {
        slot_->ready = platform::FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }

    // From any thread; the first value counts.
    void deliver(T value) const {
        {
            std::lock_guard lock(slot_->mutex);
            if (slot_->value) return;
            slot_->value.emplace(std::move(value));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(slot_->ready.get(), &one, sizeof one);
    }

    // Nothing when the waiter was cancelled first.
    asio::awaitable<std::optional<T>> receive() const {
        asio::posix::stream_descriptor ready(co_await asio::this_coro::executor, ::dup(slot_->ready.get()));
        while (true) {
            asio::error_code error;
            co_await ready.async_wait(asio::posix::stream_descriptor::wait_read,
                                      asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return std::nullopt;
            std::lock_guard lock(slot_->mutex);
            // The reactor can report readiness that was not this eventfd's
            // (descriptors come and go on other threads): wait on until the value is there.
            if (slot_->value) co_return std::exchange(slot_->value, std::nullopt);
        }
    }

private:
    struct Slot {
        std::mutex mutex;
        std::optional<T> value;
        platform::FileDescriptor ready;
    };
    std::shared_ptr<Slot> slot_;
};

}  // namespace sorvel::ssh
