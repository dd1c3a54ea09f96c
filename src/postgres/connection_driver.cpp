#include "postgres/connection_driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "postgres/server_errors.hpp"
#include "postgres/result_values.hpp"

namespace sorvel::postgres::detail {
namespace {

int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace

void PendingRequest::answer() {
    std::unique_lock lock(mutex);
    answered = true;
    auto resume = std::exchange(waiter, nullptr);
    lock.unlock();
    if (resume) resume(true);
}

void PendingRequest::give_up() {
    std::unique_lock lock(mutex);
    if (answered) return;
    abandoned = true;
    auto resume = std::exchange(waiter, nullptr);
    lock.unlock();
    if (resume) resume(false);
}

Driver::Driver(asio::any_io_executor executor, PGconn* connection)
    : strand_(asio::make_strand(executor)),
      connection_(connection),
      socket_(strand_, duplicate(PQsocket(connection))) {
    backend_pid = static_cast<std::uint32_t>(PQbackendPID(connection_));
    cancel = PQgetCancel(connection_);
    PQsetnonblocking(connection_, 1);
    PQsetNoticeReceiver(connection_, &Driver::receive_notice, this);
    transaction = PQtransactionStatus(connection_);
}

Driver::~Driver() {
    finish(false);
    if (cancel) PQfreeCancel(cancel);
}

void Driver::start() {
    asio::co_spawn(strand_, [self = shared_from_this()]() { return self->run(); }, asio::detached);
}

void Driver::submit(std::shared_ptr<PendingRequest> request) {
    // Dispatched: on an idle connection the caller's own thread sends the
    // request at once, and the driver's pending read wait picks up the answer.
    asio::dispatch(strand_, [self = shared_from_this(), request = std::move(request)]() mutable {
        if (self->finished_ || self->stopping_) {
            request->outcome.error = client_error(client_failure::closed);
            request->answer();
            return;
        }
        if (self->idle_waiting_ && !self->in_flight_ && self->queue_.empty()) {
            const int sent = self->send_request(*request, false);
            if (sent < 0) {
                request->answer();
                if (self->broken_) self->wake();
                return;
            }
            self->in_flight_ = std::move(request);
            if (sent == 0) self->wake();  // unflushed output: the driver finishes sending
            return;
        }
        self->queue_.push_back(std::move(request));
        if (self->idle_waiting_) self->wake();
    });
}

void Driver::stop() {
    if (run_ended_) return;
    asio::post(strand_, [self = shared_from_this()] {
        self->stopping_ = true;
        self->wake();
    });
}

void Driver::wake() {
    asio::error_code ignored;
    socket_.cancel(ignored);
}

asio::awaitable<asio::error_code> Driver::wait(asio::posix::descriptor_base::wait_type type) {
    asio::error_code ec;
    co_await socket_.async_wait(type, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

asio::awaitable<void> Driver::run() {
    auto self = shared_from_this();
    // Also runs when the runtime is torn down with this coroutine suspended:
    // from then on nothing may be posted to it.
    struct RunEnd {
        Driver& driver;
        ~RunEnd() {
            driver.run_ended_ = true;
            driver.finish(false);
        }
    } run_end{*this};
    while (!stopping_ && !broken_) {
        if (in_flight_) {
            auto request = std::move(in_flight_);
            co_await complete(*request, true);
            reply(*request);
            continue;
        }
        if (!queue_.empty()) {
            auto request = std::move(queue_.front());
            queue_.pop_front();
            // Never sent, so nothing to drain.
            if (!request->abandoned) co_await execute(*request);
            reply(*request);
            continue;
        }
        idle_waiting_ = true;
        const auto ec = co_await wait(asio::posix::stream_descriptor::wait_read);
        idle_waiting_ = false;
        if (stopping_) break;
        if (ec == asio::error::operation_aborted || in_flight_) continue;  // a request arrived or its answer did
        if (ec) {
            break_connection(client_error(client_failure::io, ec.message()));
            break;
        }
        consume();
    }
    finish(true);
}

bool Driver::consume() {
    if (!PQconsumeInput(connection_) || PQstatus(connection_) == CONNECTION_BAD) {
        break_connection(std::nullopt);
        return false;
    }
    while (PGnotify* notification = PQnotifies(connection_)) PQfreemem(notification);
    transaction = PQtransactionStatus(connection_);
    return true;
}

void Driver::break_connection(std::optional<AppError> cause) {
    if (broken_) return;
    broken_ = true;
    AppError error = fatal_report_ ? *fatal_report_
                     : cause       ? std::move(*cause)
                                   : app_error_from_connection_text(PQerrorMessage(connection_), false);
    if (auto slot = terminal_error.lock()) **slot = std::move(error);
}

void Driver::reply(PendingRequest& request) {
    if (!request.outcome.error && broken_) request.outcome.error = client_error(client_failure::closed);
    request.answer();
}

int Driver::send_request(PendingRequest& request, bool describe_step) {
    const auto& statement = request.statement;
    int sent = 0;
    switch (request.kind) {
    case PendingRequest::Kind::simple:
        sent = PQsendQuery(connection_, statement.sql.c_str());
        break;
    case PendingRequest::Kind::extended: {
        std::vector<const char*> values;
        values.reserve(statement.parameters.size());
        for (std::size_t i = 0; i < statement.parameters.size(); ++i) {
            const auto& value = statement.parameters[i];
            if (value && value->find('\0') != std::string::npos) {
                request.outcome.error = client_error("error serializing parameter " + std::to_string(i));
                return -1;
            }
            values.push_back(value ? value->c_str() : nullptr);
        }
        const bool typed = statement.parameter_types.size() == statement.parameters.size();
        sent = PQsendQueryParams(connection_, statement.sql.c_str(), static_cast<int>(values.size()),
                                 typed ? statement.parameter_types.data() : nullptr, values.data(), nullptr, nullptr,
                                 0);
        break;
    }
    case PendingRequest::Kind::describe:
        sent = describe_step ? PQsendDescribePrepared(connection_, "")
                             : PQsendPrepare(connection_, "", statement.sql.c_str(), 0, nullptr);
        break;
    }
    if (!sent) {
        request.outcome.error = app_error_from_connection_text(PQerrorMessage(connection_), false);
        if (PQstatus(connection_) == CONNECTION_BAD) break_connection(request.outcome.error);
        return -1;
    }
    transaction = PQTRANS_ACTIVE;
    if (request.sink && request.kind != PendingRequest::Kind::describe) PQsetSingleRowMode(connection_);
    const int flushed = PQflush(connection_);
    if (flushed < 0) {
        break_connection(std::nullopt);
        request.outcome.error = client_error(client_failure::closed);
        return -1;
    }
    return flushed == 0 ? 1 : 0;
}

asio::awaitable<bool> Driver::flush_rest(PendingRequest& request) {
    for (;;) {
        const int flushed = PQflush(connection_);
        if (flushed == 0) co_return true;
        if (flushed < 0) {
            break_connection(std::nullopt);
            co_return false;
        }
        const auto ec = co_await wait(asio::posix::stream_descriptor::wait_write);
        if (ec) {
            if (!request.outcome.error) request.outcome.error = client_error(client_failure::closed);
            break_connection(client_error(stopping_ ? client_failure::closed : client_failure::io,
                                          stopping_ ? std::nullopt : std::optional(ec.message())));
            co_return false;
        }
    }
}

void Driver::take_result(PendingRequest& request, PGresult* result) {
    const bool keep = !request.abandoned;
    switch (PQresultStatus(result)) {
    case PGRES_SINGLE_TUPLE: {
        if (!streaming_) {
            streaming_ = true;
            request.outcome.results.push_back(rows_result(result));
        }
        auto& current = request.outcome.results.back();
        if (keep && request.sink && !request.sink(current.columns, row_of(result, 0))) request.sink = nullptr;
        break;
    }
    case PGRES_TUPLES_OK: {
        if (!streaming_) {
            request.outcome.results.push_back(rows_result(result));
            auto& current = request.outcome.results.back();
            const int rows = PQntuples(result);
            for (int i = 0; keep && i < rows; ++i) {
                if (request.sink) {
                    if (!request.sink(current.columns, row_of(result, i))) request.sink = nullptr;
                } else {
                    current.rows.push_back(row_of(result, i));
                }
            }
        }
        streaming_ = false;
        finish_summary(request.outcome.results.back(), result);
        break;
    }
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY: {
        if (request.kind == PendingRequest::Kind::describe) {
            const int count = PQnparams(result);
            request.description.parameter_types.clear();
            for (int i = 0; i < count; ++i) request.description.parameter_types.push_back(PQparamtype(result, i));
            request.description.columns = columns_of(result);
            break;
        }
        StatementResult summary;
        finish_summary(summary, result);
        request.outcome.results.push_back(std::move(summary));
        break;
    }
    case PGRES_COPY_IN:
        // Data from the client is never sent; the server ends the COPY with an error.
        PQputCopyEnd(connection_, "COPY from the client is not supported.");
        break;
    default: {
        streaming_ = false;
        AppError error = app_error_from_result(result);
        if (fatal_severity(result) || (PQstatus(connection_) == CONNECTION_BAD && error.code)) fatal_report_ = error;
        if (!request.outcome.error) request.outcome.error = std::move(error);
        break;
    }
    }
}

asio::awaitable<bool> Driver::read_results(PendingRequest& request, bool answer_waiting) {
    for (;;) {
        // Read what already arrived before waiting, when the socket said so.
        while (PQisBusy(connection_)) {
            if (answer_waiting) {
                if (!PQconsumeInput(connection_)) break;  // the error result below says why
                if (!PQisBusy(connection_)) break;
            }
            answer_waiting = true;
            const auto ec = co_await wait(asio::posix::stream_descriptor::wait_read);
            if (ec) {
                if (!request.outcome.error) request.outcome.error = client_error(client_failure::closed);
                break_connection(stopping_ ? std::optional(client_error(client_failure::closed)) : std::nullopt);
                co_return false;
            }
        }
        PGresult* result = PQgetResult(connection_);
        if (!result) break;
        if (PQresultStatus(result) == PGRES_COPY_OUT) {
            // Rows of COPY TO STDOUT are read and dropped.
            PQclear(result);
            for (;;) {
                char* buffer = nullptr;
                const int got = PQgetCopyData(connection_, &buffer, 1);
                if (buffer) PQfreemem(buffer);
                if (got > 0) continue;
                if (got < 0) break;
                const auto ec = co_await wait(asio::posix::stream_descriptor::wait_read);
                if (ec || !PQconsumeInput(connection_)) break;
            }
            continue;
        }
        take_result(request, result);
        PQclear(result);
        if (PQstatus(connection_) == CONNECTION_BAD) {
            // libpq answers the lost connection with an error result; collect it, then stop.
            while (PGresult* rest = PQgetResult(connection_)) {
                take_result(request, rest);
                PQclear(rest);
            }
            break;
        }
    }
    streaming_ = false;
    transaction = PQtransactionStatus(connection_);
    if (PQstatus(connection_) == CONNECTION_BAD) {
        break_connection(request.outcome.error);
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> Driver::execute(PendingRequest& request) {
    if (send_request(request, false) < 0) co_return;
    co_await complete(request, false);
}

// A sent request: the rest of its output, its results, and the second step of a describe.
asio::awaitable<void> Driver::complete(PendingRequest& request, bool answer_waiting) {
    bool ok = co_await flush_rest(request);
    if (ok) ok = co_await read_results(request, answer_waiting);
    if (ok && request.kind == PendingRequest::Kind::describe && !request.outcome.error) {
        ok = send_request(request, true) >= 0;
        if (ok) ok = co_await flush_rest(request);
        if (ok) co_await read_results(request, false);
    }
}

void Driver::finish(bool answer_waiting) {
    if (finished_) return;
    finished_ = true;
    closed = true;
    if (in_flight_) queue_.push_front(std::exchange(in_flight_, nullptr));
    for (auto& request : queue_) {
        if (!request->outcome.error) request->outcome.error = client_error(client_failure::closed);
        if (answer_waiting) request->answer();
    }
    queue_.clear();
    asio::error_code ignored;
    socket_.close(ignored);
    if (connection_) {
        PQfinish(connection_);
        connection_ = nullptr;
    }
}

void Driver::receive_notice(void* self, const PGresult* result) {
    auto* driver = static_cast<Driver*>(self);
    if (fatal_severity(result)) {
        // The server says why it is about to close the connection.
        driver->fatal_report_ = app_error_from_result(result);
        return;
    }
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    std::string text = primary ? primary : PQresultErrorMessage(result);
    if (auto list = driver->notices.lock(); list && (*list)->size() < max_notices) (*list)->push_back(std::move(text));
}

}  // namespace sorvel::postgres::detail
