#include "command/runtime.hpp"

namespace sorvel::command {

Runtime::Runtime() : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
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
    blocking_.stop();
    blocking_.join();
}

}  // namespace sorvel::command
