#pragma once

// A lock for coroutines: waiting for it suspends the task and blocks no
// thread, so it may be held across awaits. Waiters are served in order.

#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>

namespace sorvel {

class AsyncMutex {
public:
    // Releases the lock when dropped.
    class Guard {
    public:
        explicit Guard(AsyncMutex& owner) : owner_(&owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            if (owner_) owner_->unlock();
        }

    private:
        AsyncMutex* owner_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    asio::awaitable<Guard> lock() {
        co_await slot_.async_send(asio::error_code{}, true, asio::use_awaitable);
        co_return Guard(*this);
    }

    // For code that must not wait: the guard, or nothing when the lock is held.
    std::optional<Guard> try_lock() {
        if (!slot_.try_send(asio::error_code{}, true)) return std::nullopt;
        return std::optional<Guard>(std::in_place, *this);
    }

private:
    void unlock() {
        slot_.try_receive([](asio::error_code, bool) {});
    }

    // One buffered message is the held lock; a sender waits while it is there.
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> slot_{asio::system_executor(), 1};
};

}  // namespace sorvel
