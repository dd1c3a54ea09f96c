#pragma once

// The driver of one connection: the only code that touches its PGconn, on a
// loop thread of its own when the caller's io_context has connection loops
// (the runtime's), else on a strand of the caller's executor. Requests wait in
// a FIFO; between requests it watches the socket for notices and for the end
// of the connection.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <typeinfo>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/strand.hpp>
#include <libpq-fe.h>

#include "common/connection_loops.hpp"
#include "postgres/batch.hpp"
#include "postgres/connection.hpp"

namespace sorvel::postgres::detail {

struct PendingRequest {
    enum class Kind { simple, extended, batch };

    explicit PendingRequest(Kind request_kind) : kind(request_kind) {}

    // As if new but for its kind, for the driver's next request (no waiter, no answer, nothing of the last kept).
    void reset();

    // The driver's answer: resumes the waiting caller (on the driver's thread
    // when the caller's executor allows it: no hand-off between threads).
    void answer();
    // The caller stops waiting; the driver still reads the request to its end.
    void give_up();
    // The driver's loop is torn down: the waiting caller is dropped unresumed,
    // as the io_context drops its other suspended tasks (it holds this request,
    // so nothing else would ever free it).
    void drop_waiter();

    Kind kind;
    Statement statement;
    RowSink sink;
    CopySink copy_sink;  // without one, the rows of a COPY TO STDOUT are dropped
    RequestOutcome outcome;
    std::vector<BatchStep> steps;         // a batch's statements
    std::vector<StepOutcome> step_outcomes;  // and their answers, one per step
    std::size_t steps_answered = 0;          // steps whose answers were read in full
    std::atomic<bool> abandoned{false};

    std::mutex mutex;
    bool answered = false;
    std::move_only_function<void(bool)> waiter;
    // Set for a driver on a loop of its own: a caller on this io_context's
    // plain executor continues on the driver's thread.
    const asio::execution_context* resume_home = nullptr;
};

// Whether the answer may resume the caller directly on the driver's thread: its
// executor is the plain executor of the io_context the driver serves (many
// threads, no order among its handlers), never a strand nor another context.
inline bool resumes_on_driver(const asio::any_io_executor& executor, const asio::execution_context* home) {
    // Asio 1.22's target<T>() casts whatever it holds: the type is checked first.
    if (!home || executor.target_type() != typeid(asio::io_context::executor_type)) return false;
    return &executor.target<asio::io_context::executor_type>()->context() == home;
}

// Completes with what `Make` takes from the request: once the driver answered
// (true), or once the caller gave up (false). The caller's awaitable is this
// operation itself, so an answer resumes the caller once, with its value, and
// no coroutine frame stands between them. `held` stays alive until completion
// (the connection, which closes when its last holder lets go).
template <class Result, Result (*Make)(PendingRequest&, bool), class Token, class... Held>
auto async_answer(std::shared_ptr<PendingRequest> request, Token&& token, Held... held) {
    return asio::async_initiate<Token, void(Result)>(
        [](auto handler, std::shared_ptr<PendingRequest> pending, const auto&...) {
            auto executor = asio::get_associated_executor(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            std::unique_lock lock(pending->mutex);
            if (pending->answered) {
                lock.unlock();
                asio::post(executor,
                           [h = std::move(handler), pending]() mutable { std::move(h)(Make(*pending, true)); });
                return;
            }
            if (slot.is_connected()) slot.assign([pending](asio::cancellation_type) { pending->give_up(); });
            const bool on_driver = resumes_on_driver(executor, pending->resume_home);
            // The handler, the request and a flag: small enough for the function's own storage, so waiting
            // allocates nothing; the executor is the handler's. The request outlives its waiter (it holds it).
            pending->waiter = [h = std::move(handler), request = pending.get(), on_driver](bool answered) mutable {
                if (answered && on_driver) {
                    std::move(h)(Make(*request, true));
                    return;
                }
                auto home = asio::get_associated_executor(h);
                // The value is taken here, while the request surely lives: by the time the call below runs, the
                // request may be gone or serving the next one.
                auto resume = [h = std::move(h), r = Make(*request, answered)]() mutable {
                    std::move(h)(std::move(r));
                };
                if (answered) {
                    asio::dispatch(home, std::move(resume));
                } else {
                    asio::post(home, std::move(resume));
                }
            };
        },
        token, std::move(request), std::move(held)...);
}

class Driver : public std::enable_shared_from_this<Driver> {
public:
    // Takes over an established connection (status OK).
    Driver(asio::any_io_executor executor, PGconn* connection);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void start();
    // A record for the next request: the one an answered request left when the caller runs on the driver's
    // thread (the usual case: the last answer resumed it there), so that a round trip allocates no record.
    std::shared_ptr<PendingRequest> new_request(PendingRequest::Kind kind);
    void submit(std::shared_ptr<PendingRequest> request);
    void stop();
    // The executor of the loop the driver runs on; none on a strand of the
    // caller's executor. Set once at construction: any thread may ask.
    std::optional<asio::io_context::executor_type> loop_executor() const {
        if (!loop_) return std::nullopt;
        return loop_->executor();
    }

    Guarded<std::vector<std::string>> notices;
    Guarded<std::optional<AppError>> terminal_error;
    std::atomic<bool> closed{false};
    std::atomic<int> transaction{PQTRANS_IDLE};
    std::atomic<bool> standard_strings{true};
    std::atomic<int> read_only_default{-1};  // -1: the server does not report it
    std::uint32_t backend_pid = 0;
    PGcancel* cancel = nullptr;

private:
    asio::awaitable<void> run();
    // A submitted request, on the driver's executor: sent at once when the connection is idle, else queued.
    void take_in(std::shared_ptr<PendingRequest> request);
    // 1 sent, 0 sent with output left to flush, -1 failed (the error is in the request).
    int send_request(PendingRequest& request);
    bool send_batch(PendingRequest& request);
    asio::awaitable<bool> flush_rest(PendingRequest& request);
    void reply(PendingRequest& request);
    // Keeps an answered request that no one else holds as the next one's record.
    void recycle(std::shared_ptr<PendingRequest>& request);
    // Takes the results the connection already holds into the request: true
    // when its last one is in, false when the socket must be waited for (the
    // wait is the caller's, so that no coroutine frame is made per request).
    bool read_available(PendingRequest& request, bool& answer_waiting);
    asio::awaitable<bool> read_batch(PendingRequest& request, bool answer_waiting);
    // Whether a result can be taken without blocking, after reading what the
    // socket holds when answer_waiting says it may hold some; false: wait for
    // the socket to be readable, then ask again.
    bool result_ready(bool& answer_waiting);
    // The wait for an answer failed: the connection is given up.
    void lost_while_waiting(PendingRequest& request);
    // On a loop no other connection has, an answer is first waited for in poll(), as a blocking client waits: a
    // fast answer then costs no pass of the reactor (no re-arm of the socket's registration, no resumption of
    // the driver). The wait is bounded, since the loop's other handlers (a caller's deadline, a stop) wait
    // meanwhile; a slower answer is then awaited on the reactor. True when the socket became readable.
    bool readable_soon();
    // The bound of those waits: a one-shot timer, armed by the first wait after it ran out or the driver was
    // idle, that the wait polls beside the socket. Not a timeout per poll: its timer, armed and cancelled on
    // every round trip, cost up to 2 us each when the server shares the processor. When it runs out, the
    // answer is awaited on the reactor, where the loop's other handlers get their turn.
    static constexpr int quick_wait_ms = 10;
    bool arm_quick_wait();
    static constexpr auto readable = asio::posix::descriptor_base::wait_read;
    void take_result(PendingRequest& request, PGresult* result);
    // One result of a statement into its outcome; `description` for a describe's second part.
    void take_into(std::vector<StatementResult>& results, std::optional<AppError>& error, RowSink& sink, bool keep,
                   Description* description, PGresult* result);
    asio::awaitable<asio::error_code> wait(asio::posix::descriptor_base::wait_type type);
    void wake();
    bool consume();
    void break_connection(std::optional<AppError> cause);
    void finish(bool answer_waiting);
    static void receive_notice(void* self, const PGresult* result);
    // The transaction status and the reported settings, between requests.
    void note_status();

    std::optional<ConnectionLoops::Lease> loop_;
    asio::any_io_executor executor_;  // the loop's, or a strand of the caller's
    const asio::execution_context* home_ = nullptr;  // the io_context whose loop this is
    PGconn* connection_;
    // Dropped when the driver finishes: a driver may outlive its loop's io_context.
    std::optional<asio::posix::stream_descriptor> socket_;
    const bool tcp_;  // a TCP socket (not a Unix one): its output can be held back while a batch is queued
    std::deque<std::shared_ptr<PendingRequest>> queue_;
    std::shared_ptr<PendingRequest> spare_;      // an answered request's record, reset (the driver's thread only)
    std::shared_ptr<PendingRequest> in_flight_;  // sent while the driver waited idle or answered
    bool in_flight_unwaited_ = false;            // sent while it answered: no wait has seen the socket since
    bool idle_waiting_ = false;
    int quick_wait_timer_ = -1;                  // the quick waits' bound (a timerfd); -1: none
    bool quick_wait_armed_ = false;              // armed, and not seen run out since
    bool replying_ = false;                      // a caller resumed by an answer runs on this thread
    bool stopping_ = false;
    bool broken_ = false;
    bool finished_ = false;
    std::atomic<bool> run_ended_{false};
    std::optional<AppError> fatal_report_;  // a FATAL the server sent while idle
    bool streaming_ = false;                // a single-row result is open
    bool copying_out_ = false;              // the rows of a COPY TO STDOUT are being read
};

}  // namespace sorvel::postgres::detail
