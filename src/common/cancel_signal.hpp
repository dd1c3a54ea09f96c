#pragma once

// A cancel request one running piece of work polls and waits on.

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace sorvel {

// A cancel request for one running piece of work: a flag the work polls, and
// waiters woken once when it is raised (a waiter added after that runs at once).
class CancelSignal {
public:
    bool raised() const { return flag_.load(std::memory_order_acquire); }

    void raise() {
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            flag_.store(true, std::memory_order_release);
            waiters.swap(waiters_);
        }
        for (auto& wake : waiters) wake();
    }

    void on_raise(std::function<void()> wake) {
        {
            std::lock_guard lock(mutex_);
            if (!raised()) {
                waiters_.push_back(std::move(wake));
                return;
            }
        }
        wake();
    }

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> waiters_;
};

}  // namespace sorvel
