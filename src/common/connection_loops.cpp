#include "common/connection_loops.hpp"

#include <algorithm>

namespace sorvel {

ConnectionLoops::Loop::Loop(bool run) {
    // One thread: its scheduler never hands the reactor to another.
    io.emplace(1);
    guard.emplace(io->get_executor());
    if (run) thread = std::thread([this] { io->run(); });
}

ConnectionLoops::Lease::Lease(std::shared_ptr<Loop> loop)
    : loop_(std::move(loop)), executor_(loop_->io->get_executor()) {
    ++loop_->connections;
}

ConnectionLoops::Lease::~Lease() {
    if (loop_) --loop_->connections;
}

ConnectionLoops::ConnectionLoops(asio::execution_context& owner) : asio::execution_context::service(owner) {}

ConnectionLoops::~ConnectionLoops() { shutdown(); }

ConnectionLoops::Lease ConnectionLoops::lease() {
    std::lock_guard lock(mutex_);
    const auto fewest = std::min_element(loops_.begin(), loops_.end(), [](const auto& a, const auto& b) {
        return a->connections.load() < b->connections.load();
    });
    if (fewest != loops_.end() && ((*fewest)->connections.load() == 0 || loops_.size() >= max_connection_loops)) {
        return Lease(*fewest);
    }
    loops_.push_back(std::make_shared<Loop>(!stopped_));
    return Lease(loops_.back());
}

void ConnectionLoops::stop() {
    std::vector<std::shared_ptr<Loop>> loops;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        loops = loops_;
    }
    for (auto& loop : loops) {
        loop->guard.reset();
        if (loop->io) loop->io->stop();
    }
    for (auto& loop : loops) {
        if (!loop->thread.joinable()) continue;
        // Stopped from one of its own handlers: that thread ends by itself.
        if (loop->thread.get_id() == std::this_thread::get_id()) {
            loop->thread.detach();
        } else {
            loop->thread.join();
        }
    }
}

void ConnectionLoops::shutdown() {
    stop();
    std::vector<std::shared_ptr<Loop>> loops;
    {
        std::lock_guard lock(mutex_);
        loops = loops_;
    }
    // The work still queued on the loops goes now, while the owner's services
    // can still take what it releases (timers cancelled, handlers posted).
    for (auto& loop : loops) {
        if (loop->io && !loop->io->get_executor().running_in_this_thread()) loop->io.reset();
    }
}

ConnectionLoops* connection_loops_of(asio::execution_context& context) {
    return asio::has_service<ConnectionLoops>(context) ? &asio::use_service<ConnectionLoops>(context) : nullptr;
}

}  // namespace sorvel
