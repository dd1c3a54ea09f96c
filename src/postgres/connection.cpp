/*
 * Turns calls on a connection into PendingRequest records, submits them to the connection's driver
 * and gives back awaitables for the answers. Each request function fills a record and names a
 * converter, which shapes the finished record into the caller's type; the converters all build on
 * outcome_of. describe is a batch of one step. cancel_running goes past the queue, because the
 * statement it targets is what holds the queue up. The remaining functions read or empty state
 * that the driver updates as it works.
 */
#include "postgres/connection.hpp"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "postgres/connection_driver.hpp"
#include "postgres/server_errors.hpp"

namespace sorvel::postgres {
namespace {

using detail::PendingRequest;

// Called once per request, as it moves the outcome out. Without an answer it leaves the outcome
// untouched, since the driver may still be writing to it, and reports a closed failure instead.
RequestOutcome outcome_of(PendingRequest& request, bool answered) {
    if (!answered) {
        // The caller gave up (deadline or cancellation); the driver drains the request.
        request.abandoned = true;
        return RequestOutcome{{}, client_error(client_failure::closed)};
    }
    return std::move(request.outcome);
}

// An error wins over partial success: if two statements completed and the third failed, the caller
// gets only the error. run_simple keeps both.
std::expected<std::vector<StatementResult>, AppError> results_of(PendingRequest& request, bool answered) {
    auto outcome = outcome_of(request, answered);
    if (outcome.error) return std::unexpected(std::move(*outcome.error));
    return std::move(outcome.results);
}

std::expected<StatementResult, AppError> last_result_of(PendingRequest& request, bool answered) {
    auto outcome = outcome_of(request, answered);
    if (outcome.error) return std::unexpected(std::move(*outcome.error));
    // An answer without an error can still hold no result; back() on the empty vector would be
    // undefined, so this becomes a failure.
    if (outcome.results.empty()) return std::unexpected(client_error(client_failure::closed));
    return std::move(outcome.results.back());
}

// Gives exactly one outcome per step, whatever happened. With three steps and the connection lost
// after the first, steps_answered is 1: the first outcome stands and the other two get the
// request's error.
std::vector<StepOutcome> step_outcomes_of(PendingRequest& request, bool request_answered) {
    const std::size_t count = request.steps.size();
    // Must run before the test of abandoned below, because it sets that flag when no answer came.
    // It moves only the request's outcome and leaves step_outcomes in place.
    auto outcome = outcome_of(request, request_answered);
    std::vector<StepOutcome> outcomes;
    std::size_t answered = 0;
    // The sizes differ when sending failed, since the driver sizes step_outcomes only when it
    // starts reading. Then nothing counts as answered and each step gets the request's error.
    if (!request.abandoned && request.step_outcomes.size() == count) {
        outcomes = std::move(request.step_outcomes);
        answered = request.steps_answered;
    }
    outcomes.resize(count);
    // Steps whose answers never came fail with what ended the request.
    for (std::size_t i = answered; i < count; ++i) {
        // A step that was cut short may already hold the server's own error, which says more than
        // the request's and is kept.
        if (!outcomes[i].error) outcomes[i].error = outcome.error ? *outcome.error : client_error(client_failure::closed);
    }
    return outcomes;
}

// Hands the request to the driver; the awaitable is the wait for its answer, taken by `Make`. Plain functions,
// not coroutines, make the requests: the caller's own frame is the only one per request. The awaitable holds
// the connection until the answer, as a coroutine's frame would.
template <class Result, Result (*Make)(PendingRequest&, bool)>
asio::awaitable<Result> submitted(SharedConnection connection, std::shared_ptr<PendingRequest> request) {
    // Runs as soon as the function is called, not at the caller's co_await, so requests enter the
    // driver in the order of the calls. The connection is used here before it is moved into the
    // awaitable.
    connection->driver().submit(request);
    return detail::async_answer<Result, Make>(std::move(request), asio::use_awaitable, std::move(connection));
}

// new_request may hand back the driver's spare record, which recycle has reset, so only the fields
// this kind of request needs are set.
std::shared_ptr<PendingRequest> simple_request(const SharedConnection& connection, std::string sql,
                                               RowSink sink) {
    auto request = connection->driver().new_request(PendingRequest::Kind::simple);
    request->statement.sql = std::move(sql);
    request->sink = std::move(sink);
    return request;
}

std::shared_ptr<PendingRequest> extended_request(const SharedConnection& connection, Statement statement,
                                                 RowSink sink) {
    auto request = connection->driver().new_request(PendingRequest::Kind::extended);
    request->statement = std::move(statement);
    request->sink = std::move(sink);
    return request;
}

}  // namespace

DatabaseConnection::DatabaseConnection(std::shared_ptr<detail::Driver> driver) : driver_(std::move(driver)) {}

// Only posts the stop to the driver's executor, unless its run has already ended. The driver's
// coroutine holds the driver itself, so it outlives this object until the socket and PGconn are
// closed.
DatabaseConnection::~DatabaseConnection() { driver_->stop(); }

std::optional<asio::any_io_executor> DatabaseConnection::home() const {
    if (auto loop = driver_->loop_executor()) return asio::any_io_executor(*loop);
    return std::nullopt;
}

asio::awaitable<RequestOutcome> run_simple(SharedConnection connection, std::string sql, RowSink sink) {
    auto request = simple_request(connection, std::move(sql), std::move(sink));
    return submitted<RequestOutcome, outcome_of>(std::move(connection), std::move(request));
}

asio::awaitable<RequestOutcome> run_extended(SharedConnection connection, Statement statement, RowSink sink) {
    auto request = extended_request(connection, std::move(statement), std::move(sink));
    return submitted<RequestOutcome, outcome_of>(std::move(connection), std::move(request));
}

asio::awaitable<RequestOutcome> run_copy_out(SharedConnection connection, Statement statement, CopySink sink) {
    // The row sink stays empty, so the driver does not ask for single-row mode; COPY data reaches
    // copy_sink through a separate path.
    auto request = extended_request(connection, std::move(statement), {});
    request->copy_sink = std::move(sink);
    return submitted<RequestOutcome, outcome_of>(std::move(connection), std::move(request));
}

asio::awaitable<std::expected<Description, AppError>> describe(SharedConnection connection, std::string sql) {
    std::vector<BatchStep> steps(1);
    steps[0].statement.sql = std::move(sql);
    steps[0].describe_only = true;
    auto outcomes = co_await run_batch(std::move(connection), std::move(steps));
    // Index 0 exists even after a failure, because step_outcomes_of returns one entry for each
    // step submitted.
    if (outcomes[0].error) co_return std::unexpected(std::move(*outcomes[0].error));
    co_return std::move(outcomes[0].description);
}

asio::awaitable<std::vector<StepOutcome>> run_batch(SharedConnection connection, std::vector<BatchStep> steps) {
    auto request = connection->driver().new_request(PendingRequest::Kind::batch);
    request->steps = std::move(steps);
    return submitted<std::vector<StepOutcome>, step_outcomes_of>(std::move(connection), std::move(request));
}

asio::awaitable<std::expected<std::vector<StatementResult>, AppError>> simple_query(SharedConnection connection,
                                                                                    std::string sql) {
    auto request = simple_request(connection, std::move(sql), {});
    return submitted<std::expected<std::vector<StatementResult>, AppError>, results_of>(std::move(connection),
                                                                                        std::move(request));
}

asio::awaitable<std::expected<StatementResult, AppError>> query(SharedConnection connection, Statement statement) {
    auto request = extended_request(connection, std::move(statement), {});
    return submitted<std::expected<StatementResult, AppError>, last_result_of>(std::move(connection),
                                                                               std::move(request));
}

namespace {

// Holds the connection (and so its cancel object) while the request is sent.
asio::awaitable<std::expected<void, AppError>> send_cancel(PGcancel* cancel, SharedConnection) {
    // PQcancel writes its failure text here, and 256 bytes is the size libpq recommends. Success
    // means only that the request was sent: the statement may still finish normally, and a
    // cancellation shows up as that statement's own error.
    char reason[256] = {};
    if (PQcancel(cancel, reason, sizeof reason)) co_return std::expected<void, AppError>{};
    co_return std::unexpected(client_error(client_failure::io, std::string(reason)));
}

}  // namespace

asio::awaitable<std::expected<void, AppError>> cancel_running(SharedConnection connection,
                                                              asio::any_io_executor blocking) {
    // Read before the connection is moved into send_cancel, which keeps it alive because the
    // driver's destructor frees this object. It is null when PQgetCancel could not make one.
    PGcancel* cancel = connection->driver().cancel;
    if (!cancel) co_return std::unexpected(client_error(client_failure::closed));
    co_return co_await asio::co_spawn(std::move(blocking), send_cancel(cancel, std::move(connection)),
                                      asio::use_awaitable);
}

Guarded<std::vector<std::string>>& connection_notices(const DatabaseConnection& connection) {
    return connection.driver().notices;
}

Guarded<std::optional<AppError>>& connection_terminal_error(const DatabaseConnection& connection) {
    return connection.driver().terminal_error;
}

bool request_channel_closed(const DatabaseConnection& connection) { return connection.driver().closed; }

// Reads the status the driver last stored instead of asking libpq, whose PGconn must not be used
// from two threads at once. It turns active when a request is sent and is refreshed once the
// answer has been read.
TransactionState transaction_state(const DatabaseConnection& connection) {
    switch (connection.driver().transaction.load()) {
    case PQTRANS_IDLE:
        return TransactionState::idle;
    case PQTRANS_ACTIVE:
        return TransactionState::active;
    case PQTRANS_INTRANS:
        return TransactionState::in_transaction;
    case PQTRANS_INERROR:
        return TransactionState::failed;
    default:
        return TransactionState::unknown;
    }
}

std::uint32_t server_backend_pid(const DatabaseConnection& connection) { return connection.driver().backend_pid; }

bool standard_strings(const DatabaseConnection& connection) { return connection.driver().standard_strings; }

std::optional<bool> read_only_default(const DatabaseConnection& connection) {
    // The driver stores -1 for not reported, 0 for off and 1 for on.
    const int reported = connection.driver().read_only_default;
    if (reported < 0) return std::nullopt;
    return reported == 1;
}

std::vector<std::string> take_notices(const DatabaseConnection& connection) {
    std::vector<std::string> taken;
    // Swapping keeps the lock short. It also makes room again, since the driver drops new notices
    // while the list holds max_notices. If the lock gives no access, the answer is empty.
    if (auto list = connection.driver().notices.lock()) taken.swap(**list);
    return taken;
}

}  // namespace sorvel::postgres
