#pragma once

// A value behind one mutex that a failing holder poisons (see Abandoned).

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace sorvel {

// A lock that a failing holder abandoned. Every later user gets this and
// answers with its owner's "... is unavailable." sentence instead of crashing.
struct Abandoned {};

// A value behind one mutex, poisoned when a holder leaves by an exception.
template <class T>
class Guarded {
public:
    class Locked {
    public:
        Locked(Guarded& owner, std::unique_lock<std::mutex> lock)
            : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Locked(Locked&& other) noexcept = default;
        Locked& operator=(Locked&&) = delete;
        ~Locked() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    std::expected<Locked, Abandoned> lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (poisoned_) return std::unexpected(Abandoned{});
        return Locked(*this, std::move(lock));
    }

    // Runs f on the value under the lock; an exception from f poisons the lock.
    template <class F>
    auto with(F&& f) -> std::expected<decltype(f(std::declval<T&>())), Abandoned> {
        auto locked = lock();
        if (!locked) return std::unexpected(Abandoned{});
        if constexpr (std::is_void_v<decltype(f(std::declval<T&>()))>) {
            f(**locked);
            return {};
        } else {
            return f(**locked);
        }
    }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace sorvel
