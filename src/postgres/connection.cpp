#include "postgres/connection.hpp"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "postgres/connection_driver.hpp"
#include "postgres/server_errors.hpp"

namespace sorvel::postgres {
namespace {

using detail::PendingRequest;

asio::awaitable<RequestOutcome> submit_and_wait(const SharedConnection& connection,
                                                std::shared_ptr<PendingRequest> request) {
    connection->driver().submit(request);
    const bool answered = co_await detail::async_wait_answer(request, asio::use_awaitable);
    if (!answered) {
        // The caller gave up (deadline or cancellation); the driver drains the request.
        request->abandoned = true;
        co_return RequestOutcome{{}, client_error(client_failure::closed)};
    }
    co_return std::move(request->outcome);
}

asio::awaitable<std::shared_ptr<PendingRequest>> make_request(PendingRequest::Kind kind) {
    co_return std::make_shared<PendingRequest>(kind);
}

}  // namespace

DatabaseConnection::DatabaseConnection(std::shared_ptr<detail::Driver> driver) : driver_(std::move(driver)) {}

DatabaseConnection::~DatabaseConnection() { driver_->stop(); }

asio::awaitable<RequestOutcome> run_simple(SharedConnection connection, std::string sql, RowSink sink) {
    auto request = co_await make_request(PendingRequest::Kind::simple);
    request->statement.sql = std::move(sql);
    request->sink = std::move(sink);
    co_return co_await submit_and_wait(connection, std::move(request));
}

asio::awaitable<RequestOutcome> run_extended(SharedConnection connection, Statement statement, RowSink sink) {
    auto request = co_await make_request(PendingRequest::Kind::extended);
    request->statement = std::move(statement);
    request->sink = std::move(sink);
    co_return co_await submit_and_wait(connection, std::move(request));
}

asio::awaitable<std::expected<Description, AppError>> describe(SharedConnection connection, std::string sql) {
    std::vector<BatchStep> steps(1);
    steps[0].statement.sql = std::move(sql);
    steps[0].describe_only = true;
    auto outcomes = co_await run_batch(std::move(connection), std::move(steps));
    if (outcomes[0].error) co_return std::unexpected(std::move(*outcomes[0].error));
    co_return std::move(outcomes[0].description);
}

asio::awaitable<std::vector<StepOutcome>> run_batch(SharedConnection connection, std::vector<BatchStep> steps) {
    const std::size_t count = steps.size();
    auto request = co_await make_request(PendingRequest::Kind::batch);
    request->steps = std::move(steps);
    auto outcome = co_await submit_and_wait(connection, request);
    std::vector<StepOutcome> outcomes;
    std::size_t answered = 0;
    if (!request->abandoned && request->step_outcomes.size() == count) {
        outcomes = std::move(request->step_outcomes);
        answered = request->steps_answered;
    }
    outcomes.resize(count);
    // Steps whose answers never came fail with what ended the request.
    for (std::size_t i = answered; i < count; ++i) {
        if (!outcomes[i].error) outcomes[i].error = outcome.error ? *outcome.error : client_error(client_failure::closed);
    }
    co_return outcomes;
}

asio::awaitable<std::expected<std::vector<StatementResult>, AppError>> simple_query(SharedConnection connection,
                                                                                    std::string sql) {
    auto outcome = co_await run_simple(std::move(connection), std::move(sql));
    if (outcome.error) co_return std::unexpected(std::move(*outcome.error));
    co_return std::move(outcome.results);
}

asio::awaitable<std::expected<StatementResult, AppError>> query(SharedConnection connection, Statement statement) {
    auto outcome = co_await run_extended(std::move(connection), std::move(statement));
    if (outcome.error) co_return std::unexpected(std::move(*outcome.error));
    if (outcome.results.empty()) co_return std::unexpected(client_error(client_failure::closed));
    co_return std::move(outcome.results.back());
}

namespace {

// Holds the connection (and so its cancel object) while the request is sent.
asio::awaitable<std::expected<void, AppError>> send_cancel(PGcancel* cancel, SharedConnection) {
    char reason[256] = {};
    if (PQcancel(cancel, reason, sizeof reason)) co_return std::expected<void, AppError>{};
    co_return std::unexpected(client_error(client_failure::io, std::string(reason)));
}

}  // namespace

asio::awaitable<std::expected<void, AppError>> cancel_running(SharedConnection connection,
                                                              asio::any_io_executor blocking) {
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

std::vector<std::string> take_notices(const DatabaseConnection& connection) {
    std::vector<std::string> taken;
    if (auto list = connection.driver().notices.lock()) taken.swap(**list);
    return taken;
}

}  // namespace sorvel::postgres
