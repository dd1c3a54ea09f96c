#pragma once

// The driver of one connection: the only code that touches its PGconn, on a
// strand of the runtime. Requests wait in a FIFO; between requests it watches
// the socket for notices and for the end of the connection.

#include <atomic>
#include <deque>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/strand.hpp>
#include <libpq-fe.h>

#include "database/connection.hpp"

namespace sorvel::database::detail {

struct PendingRequest {
    enum class Kind { simple, extended, describe };

    PendingRequest(asio::any_io_executor waiter, Kind request_kind) : kind(request_kind), done(waiter, 1) {}

    Kind kind;
    Statement statement;
    RowSink sink;
    RequestOutcome outcome;
    Description description;
    std::atomic<bool> abandoned{false};
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> done;
};

class Driver : public std::enable_shared_from_this<Driver> {
public:
    // Takes over an established connection (status OK).
    Driver(asio::any_io_executor executor, PGconn* connection);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void start();
    void submit(std::shared_ptr<PendingRequest> request);
    void stop();

    Guarded<std::vector<std::string>> notices;
    Guarded<std::optional<AppError>> terminal_error;
    std::atomic<bool> closed{false};
    std::atomic<int> transaction{PQTRANS_IDLE};
    std::uint32_t backend_pid = 0;
    PGcancel* cancel = nullptr;

private:
    asio::awaitable<void> run();
    asio::awaitable<void> execute(PendingRequest& request);
    asio::awaitable<bool> send_and_flush(PendingRequest& request, bool describe_step);
    asio::awaitable<bool> read_results(PendingRequest& request);
    void take_result(PendingRequest& request, PGresult* result);
    asio::awaitable<asio::error_code> wait(asio::posix::descriptor_base::wait_type type);
    void wake();
    bool consume();
    void break_connection(std::optional<AppError> cause);
    void finish(bool answer_waiting);
    static void receive_notice(void* self, const PGresult* result);

    asio::strand<asio::any_io_executor> strand_;
    PGconn* connection_;
    asio::posix::stream_descriptor socket_;
    std::deque<std::shared_ptr<PendingRequest>> queue_;
    bool idle_waiting_ = false;
    bool stopping_ = false;
    bool broken_ = false;
    bool finished_ = false;
    std::atomic<bool> run_ended_{false};
    std::optional<AppError> fatal_report_;  // a FATAL the server sent while idle
    bool streaming_ = false;                // a single-row result is open
};

}  // namespace sorvel::database::detail
