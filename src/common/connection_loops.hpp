#pragma once

// Threads of their own for connection drivers. A driver on a shared
// multi-threaded io_context pays a hand-off between workers on every reply
// (the worker that took the reply wakes another to watch the sockets); on a
// single-threaded io_context of its own the thread that takes the reply goes
// on with it, and a long handler there holds up only that connection.
//
// An io_context whose owner adds this service (the runtime does) gives each
// connection opened from it one of these loops; the caller that awaits the
// connection's answer continues on the loop's thread. Loops are reused once
// their connection has gone and are stopped with the owner.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace sorvel {

// Past this many live connections, new ones share the loop with the fewest.
inline constexpr std::size_t max_connection_loops = 32;

class ConnectionLoops : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit ConnectionLoops(asio::execution_context& owner);
    ~ConnectionLoops() override;
    ConnectionLoops(const ConnectionLoops&) = delete;
    ConnectionLoops& operator=(const ConnectionLoops&) = delete;

private:
    struct Loop {
        explicit Loop(bool run);
        std::optional<asio::io_context> io;
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
        std::thread thread;
        std::atomic<int> connections{0};
    };

public:
    // One connection's place on a loop; the loop is free again when it goes.
    class Lease {
    public:
        explicit Lease(std::shared_ptr<Loop> loop);
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        asio::io_context::executor_type executor() const { return executor_; }
        // No other connection has this loop now: a short blocking wait on it holds up no one else's answers.
        bool sole() const { return loop_->connections.load(std::memory_order_relaxed) == 1; }

    private:
        std::shared_ptr<Loop> loop_;
        asio::io_context::executor_type executor_;
    };

    // A loop no other live connection has while there are fewer than
    // max_connection_loops, else the one with the fewest.
    Lease lease();

    // Stops the loops and joins their threads; the work they held is dropped
    // when the owning io_context shuts down. Once stopped, leases are on a loop
    // that does not run.
    void stop();

private:
    void shutdown() override;

    std::mutex mutex_;
    std::vector<std::shared_ptr<Loop>> loops_;
    bool stopped_ = false;
};

// The loops `context`'s owner set up, or none.
ConnectionLoops* connection_loops_of(asio::execution_context& context);

}  // namespace sorvel
