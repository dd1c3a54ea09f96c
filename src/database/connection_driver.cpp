/*
 * Runs one libpq connection in nonblocking mode from a single coroutine on a strand. submit posts
 * a request to the queue; run takes requests one by one through execute, which sends, reads the
 * results into the request's outcome and then lets run signal done. With an empty queue, run waits
 * for the socket to become readable, and submit or stop cancels that wait to get its attention. A
 * lost connection goes through break_connection, which records the cause and ends the loop, after
 * which finish answers the queue and closes everything.
 */
#include "database/connection_driver.hpp"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "database/postgres_errors.hpp"

namespace sorvel::database::detail {
namespace {

// Uses the nonlocalized field because the ordinary severity text is translated to the server's
// message language. An ERROR ends a statement; FATAL and PANIC end the session.
bool fatal_severity(const PGresult* result) {
    const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
    return severity && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0);
}

std::vector<Column> columns_of(const PGresult* result) {
    std::vector<Column> columns;
    const int count = PQnfields(result);
    columns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        columns.push_back(Column{PQfname(result, i), PQftype(result, i), PQftable(result, i), PQftablecol(result, i),
                                 PQfmod(result, i)});
    }
    return columns;
}

// Copies the values out, since the PGresult is cleared soon after. SQL NULL becomes an empty
// optional and '' an empty string, so the two stay distinct.
Row row_of(const PGresult* result, int row) {
    const int count = PQnfields(result);
    Row values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (PQgetisnull(result, row, i)) {
            values.emplace_back(std::nullopt);
        } else {
            values.emplace_back(std::in_place, PQgetvalue(result, row, i),
                                static_cast<std::size_t>(PQgetlength(result, row, i)));
        }
    }
    return values;
}

void finish_summary(StatementResult& summary, const PGresult* result) {
    summary.command_tag = PQcmdStatus(const_cast<PGresult*>(result));
    const char* affected = PQcmdTuples(const_cast<PGresult*>(result));
    // PQcmdTuples gives an empty string for commands without a row count, which leaves
    // affected_rows unset by this call; the tag "INSERT 0 3" yields 3.
    if (affected && *affected) summary.affected_rows = std::strtoull(affected, nullptr, 10);
}

StatementResult rows_result(const PGresult* result) {
    StatementResult started;
    started.columns = columns_of(result);
    started.returns_rows = true;
    return started;
}

// asio and libpq each close the descriptor they hold, so asio gets its own copy of the socket.
// Close-on-exec keeps the copy out of programs this process starts.
int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

}  // namespace

// Only prepares the connection; nothing is read until start. The notice receiver holds a raw
// pointer to this object, which stays valid because finish closes the connection no later than the
// destructor.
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

// After a normal run finish has already been done and returns at once. The cancel object is
// separate from the PGconn, so PQfinish does not free it.
Driver::~Driver() {
    finish(false);
    if (cancel) PQfreeCancel(cancel);
}

void Driver::start() {
    asio::co_spawn(strand_, [self = shared_from_this()]() { return self->run(); }, asio::detached);
}

// Queue and flags belong to the strand, so the work is posted there and callers may be on another
// thread. After the end or a stop, the request is answered at once with a closed error.
void Driver::submit(std::shared_ptr<PendingRequest> request) {
    asio::post(strand_, [self = shared_from_this(), request = std::move(request)]() mutable {
        if (self->finished_ || self->stopping_) {
            request->outcome.error = client_error(client_failure::closed);
            // The channel buffers one message, so the answer is kept even if the caller is not yet
            // receiving.
            request->done.try_send(asio::error_code{}, true);
            return;
        }
        self->queue_.push_back(std::move(request));
        // Wakes only the idle wait. Cancelling the wait of a request in progress would be taken
        // for a socket failure and break the connection.
        if (self->idle_waiting_) self->wake();
    });
}

// Unlike submit, this wakes unconditionally, so a request in the middle of a wait is cut short
// too. The flag is set first, so the woken code can tell a stop from a socket error.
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

// Hands the error back as a value, because a cancelled wait is a normal event here and should not
// throw.
asio::awaitable<asio::error_code> Driver::wait(asio::posix::descriptor_base::wait_type type) {
    asio::error_code ec;
    co_await socket_.async_wait(type, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

asio::awaitable<void> Driver::run() {
    // Keeps the Driver alive as long as the coroutine. Declared before run_end, it is destroyed
    // after it, so the clean-up still has an object to work on.
    auto self = shared_from_this();
    // Also runs when the runtime is torn down with this coroutine suspended:
    // from then on nothing may be posted to it.
    struct RunEnd {
        Driver& driver;
        // After a normal exit finish(true) has already run and this finish does nothing. At
        // teardown it closes the connection without signalling the queued requests.
        ~RunEnd() {
            driver.run_ended_ = true;
            driver.finish(false);
        }
    } run_end{*this};
    while (!stopping_ && !broken_) {
        if (!queue_.empty()) {
            // Taken off the queue before it runs, so finish answers only requests that were never
            // started.
            auto request = std::move(queue_.front());
            queue_.pop_front();
            // Never sent, so nothing to drain.
            if (!request->abandoned) co_await execute(*request);
            // A request cut off without an error of its own must not look like a success with no
            // results.
            if (!request->outcome.error && broken_) request->outcome.error = client_error(client_failure::closed);
            request->done.try_send(asio::error_code{}, true);
            continue;
        }
        idle_waiting_ = true;
        const auto ec = co_await wait(asio::posix::stream_descriptor::wait_read);
        idle_waiting_ = false;
        // Tested before the error code, since stop also ends the wait with operation_aborted.
        if (stopping_) break;
        if (ec == asio::error::operation_aborted) continue;  // a request arrived
        if (ec) {
            break_connection(client_error(client_failure::io, ec.message()));
            break;
        }
        consume();
    }
    finish(true);
}

// Handles traffic that arrives between requests. PQnotifies also makes libpq parse the input,
// which is how idle notices reach receive_notice; the notifications themselves are dropped.
// Returns false once the connection is lost.
bool Driver::consume() {
    if (!PQconsumeInput(connection_) || PQstatus(connection_) == CONNECTION_BAD) {
        break_connection(std::nullopt);
        return false;
    }
    while (PGnotify* notification = PQnotifies(connection_)) PQfreemem(notification);
    transaction = PQtransactionStatus(connection_);
    return true;
}

// Records the first cause and ignores later ones. The server's own fatal report wins over the
// caller's cause, and libpq's error text is the last resort. Nothing is closed here: run sees
// broken_, leaves its loop and calls finish.
void Driver::break_connection(std::optional<AppError> cause) {
    if (broken_) return;
    broken_ = true;
    AppError error = fatal_report_ ? *fatal_report_
                     : cause       ? std::move(*cause)
                                   : app_error_from_connection_text(PQerrorMessage(connection_), false);
    if (auto slot = terminal_error.lock()) **slot = std::move(error);
}

// Returns false either for a request refused locally, which leaves the connection usable, or for a
// broken connection. A describe request comes through twice, first to prepare the unnamed
// statement and then to describe it.
asio::awaitable<bool> Driver::send_and_flush(PendingRequest& request, bool describe_step) {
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
            // libpq takes text parameters as C strings, so a value of 'a', zero byte, 'b' would
            // arrive as just "a". It is refused before anything is sent.
            if (value && value->find('\0') != std::string::npos) {
                request.outcome.error = client_error("error serializing parameter " + std::to_string(i));
                co_return false;
            }
            values.push_back(value ? value->c_str() : nullptr);
        }
        // The types are passed only when there is one for each parameter, since libpq reads as
        // many entries as there are values. Otherwise the server infers them.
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
        co_return false;
    }
    // Set as soon as the request is handed to libpq, so readers on other threads see a busy
    // session before the first reply.
    transaction = PQTRANS_ACTIVE;
    // libpq accepts this only straight after a send and before the first PQgetResult. A describe
    // returns no rows to stream.
    if (request.sink && request.kind != PendingRequest::Kind::describe) PQsetSingleRowMode(connection_);
    for (;;) {
        // PQflush returns 0 when all is sent, 1 when data remains and the socket must become
        // writable, and -1 on failure.
        const int flushed = PQflush(connection_);
        if (flushed == 0) break;
        if (flushed < 0) {
            break_connection(std::nullopt);
            co_return false;
        }
        const auto ec = co_await wait(asio::posix::stream_descriptor::wait_write);
        if (ec) {
            // A stop aborts the wait as well, and is reported as closed instead of as an I/O
            // error.
            break_connection(client_error(stopping_ ? client_failure::closed : client_failure::io,
                                          stopping_ ? std::nullopt : std::optional(ec.message())));
            co_return false;
        }
    }
    co_return true;
}

// Adds one libpq result to the request's outcome. In single-row mode a statement with two rows
// arrives as two PGRES_SINGLE_TUPLE results and a closing empty PGRES_TUPLES_OK; streaming_ joins
// the three into one StatementResult.
void Driver::take_result(PendingRequest& request, PGresult* result) {
    const bool keep = !request.abandoned;
    switch (PQresultStatus(result)) {
    case PGRES_SINGLE_TUPLE: {
        if (!streaming_) {
            streaming_ = true;
            request.outcome.results.push_back(rows_result(result));
        }
        auto& current = request.outcome.results.back();
        // A sink that returns false gets no more rows, but the remaining ones are still read,
        // since the connection cannot take another request until the reply is drained.
        if (keep && request.sink && !request.sink(current.columns, row_of(result, 0))) request.sink = nullptr;
        break;
    }
    case PGRES_TUPLES_OK: {
        // Reached for a result delivered whole, or for a streamed statement that had no rows and
        // so never opened a result.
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
        // Runs for both steps. The prepare reply carries no parameters or columns; the describe
        // reply then overwrites it with the real ones.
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
        // When the connection is down, a code marks a report that came from the server. Such a
        // report is kept so that break_connection prefers it to libpq's generic text.
        if (fatal_severity(result) || (PQstatus(connection_) == CONNECTION_BAD && error.code)) fatal_report_ = error;
        // The first error is the cause; later ones, such as that of the lost connection, do not
        // replace it.
        if (!request.outcome.error) request.outcome.error = std::move(error);
        break;
    }
    }
}

// Reads until PQgetResult returns null, which libpq requires before the next send. Returns false
// only when the connection is lost; an SQL error is left in the outcome and still gives true.
asio::awaitable<bool> Driver::read_results(PendingRequest& request) {
    for (;;) {
        // PQgetResult would block the strand while libpq is busy, so input is gathered here first.
        while (PQisBusy(connection_)) {
            const auto ec = co_await wait(asio::posix::stream_descriptor::wait_read);
            if (ec) {
                if (!request.outcome.error) request.outcome.error = client_error(client_failure::closed);
                break_connection(stopping_ ? std::optional(client_error(client_failure::closed)) : std::nullopt);
                co_return false;
            }
            if (!PQconsumeInput(connection_)) break;  // the error result below says why
        }
        PGresult* result = PQgetResult(connection_);
        if (!result) break;
        if (PQresultStatus(result) == PGRES_COPY_OUT) {
            // Rows of COPY TO STDOUT are read and dropped.
            PQclear(result);
            for (;;) {
                char* buffer = nullptr;
                // With the asynchronous flag, a positive value is a row's length, 0 means wait for
                // more data, and a negative value is the end or an error. The next PQgetResult
                // then delivers the final status.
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
    // A stream cut off by an error has no closing result; without this reset the next request
    // would add its rows to a result that was never opened.
    streaming_ = false;
    transaction = PQtransactionStatus(connection_);
    if (PQstatus(connection_) == CONNECTION_BAD) {
        break_connection(request.outcome.error);
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> Driver::execute(PendingRequest& request) {
    bool ok = co_await send_and_flush(request, false);
    if (ok) ok = co_await read_results(request);
    // A failed prepare leaves ok true but sets the error, and there is then no statement to
    // describe.
    if (ok && request.kind == PendingRequest::Kind::describe && !request.outcome.error) {
        ok = co_await send_and_flush(request, true);
        if (ok) co_await read_results(request);
    }
}

// Safe to call repeatedly; the first call does the work. answer_waiting is false during teardown,
// when nothing may be posted to the runtime any more.
void Driver::finish(bool answer_waiting) {
    if (finished_) return;
    finished_ = true;
    // Set before the waiting requests are answered, so a caller that wakes up already sees the
    // connection as closed.
    closed = true;
    for (auto& request : queue_) {
        request->outcome.error = client_error(client_failure::closed);
        if (answer_waiting) request->done.try_send(asio::error_code{}, true);
    }
    queue_.clear();
    asio::error_code ignored;
    socket_.close(ignored);
    if (connection_) {
        PQfinish(connection_);
        connection_ = nullptr;
    }
}

// libpq calls this while parsing input, so it runs inside the Driver's own libpq calls. libpq owns
// the result, which must not be cleared here.
void Driver::receive_notice(void* self, const PGresult* result) {
    auto* driver = static_cast<Driver*>(self);
    if (fatal_severity(result)) {
        // The server says why it is about to close the connection.
        driver->fatal_report_ = app_error_from_result(result);
        return;
    }
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    std::string text = primary ? primary : PQresultErrorMessage(result);
    // Once max_notices are held, newer notices are dropped and the oldest kept.
    if (auto list = driver->notices.lock(); list && (*list)->size() < max_notices) (*list)->push_back(std::move(text));
}

}  // namespace sorvel::database::detail
