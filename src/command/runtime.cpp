#include "command/runtime.hpp"

#include "common/connection_loops.hpp"

namespace sorvel::command {

Runtime::Runtime() : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
    // Added before any I/O object, so it shuts down after the reactor and the
    // timers: the tasks its loops still hold are dropped while those can take them.
    asio::make_service<ConnectionLoops>(io_);
    workers_.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) {
        workers_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    guard_.reset();
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
    asio::use_service<ConnectionLoops>(io_).stop();
    blocking_.stop();
    blocking_.join();
}

}  // namespace sorvel::command
