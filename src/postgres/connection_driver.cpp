#include "postgres/connection_driver.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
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

bool is_tcp(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

// Holds back a TCP socket's partial segments while a batch is queued: libpq flushes at each sync of a pipeline,
// and the batch then leaves as one segment instead of one per sync (one wakeup of the server, not several).
// Released on every path, which sends what is held.
class CorkedOutput {
public:
    CorkedOutput(int fd, bool wanted) : fd_(wanted ? fd : -1) {
        if (fd_ >= 0 && !set(1)) fd_ = -1;
    }
    CorkedOutput(const CorkedOutput&) = delete;
    CorkedOutput& operator=(const CorkedOutput&) = delete;
    ~CorkedOutput() {
        if (fd_ >= 0) set(0);
    }

private:
    bool set(int on) const { return ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof(on)) == 0; }
    int fd_;
};

std::optional<ConnectionLoops::Lease> loop_for(const asio::any_io_executor& caller) {
    auto* loops = connection_loops_of(asio::query(caller, asio::execution::context));
    if (!loops) return std::nullopt;
    return loops->lease();
}

}  // namespace

void PendingRequest::answer() {
    std::unique_lock lock(mutex);
    answered = true;
    auto resume = std::exchange(waiter, nullptr);
    lock.unlock();
    if (resume) resume(true);
}

void PendingRequest::reset() {
    // Only what holds something is cleared (most of a plain query's record is empty), and its memory let go:
    // a long text or a large answer is not kept for the next request.
    if (!statement.sql.empty() || !statement.parameters.empty() || !statement.parameter_types.empty()) statement = {};
    if (sink) sink = nullptr;
    if (copy_sink) copy_sink = nullptr;
    if (outcome.results.capacity() != 0) outcome.results = {};
    if (outcome.error) outcome.error.reset();
    if (steps.capacity() != 0) steps = {};
    if (step_outcomes.capacity() != 0) step_outcomes = {};
    steps_answered = 0;
    abandoned = false;
    answered = false;
    waiter = nullptr;
    resume_home = nullptr;
}

void PendingRequest::give_up() {
    std::unique_lock lock(mutex);
    if (answered) return;
    abandoned = true;
    auto resume = std::exchange(waiter, nullptr);
    lock.unlock();
    if (resume) resume(false);
}

void PendingRequest::drop_waiter() {
    std::unique_lock lock(mutex);
    auto dropped = std::exchange(waiter, nullptr);
    lock.unlock();
}

Driver::Driver(asio::any_io_executor executor, PGconn* connection)
    : loop_(loop_for(executor)),
      executor_(loop_ ? asio::any_io_executor(loop_->executor()) : asio::any_io_executor(asio::make_strand(executor))),
      home_(loop_ ? &asio::query(executor, asio::execution::context) : nullptr),
      connection_(connection),
      socket_(std::in_place, executor_, duplicate(PQsocket(connection))),
      tcp_(is_tcp(PQsocket(connection))) {
    backend_pid = static_cast<std::uint32_t>(PQbackendPID(connection_));
    cancel = PQgetCancel(connection_);
    PQsetnonblocking(connection_, 1);
    PQsetNoticeReceiver(connection_, &Driver::receive_notice, this);
    if (loop_) quick_wait_timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    note_status();
}

void Driver::note_status() {
    transaction = PQtransactionStatus(connection_);
    const char* strings = PQparameterStatus(connection_, "standard_conforming_strings");
    standard_strings = !strings || std::string_view(strings) != "off";
    const char* read_only = PQparameterStatus(connection_, "default_transaction_read_only");
    read_only_default = read_only ? static_cast<int>(std::string_view(read_only) == "on") : -1;
}

Driver::~Driver() {
    finish(false);
    if (cancel) PQfreeCancel(cancel);
}

namespace {

// Finishes the driver when its run ends, or when the run is dropped unstarted
// or suspended (its io_context torn down): from then on nothing may be posted to it.
struct RunEnd {
    std::shared_ptr<Driver> driver;
    void (*finish)(Driver&);
    explicit RunEnd(std::shared_ptr<Driver> d, void (*f)(Driver&)) : driver(std::move(d)), finish(f) {}
    RunEnd(RunEnd&&) noexcept = default;
    RunEnd& operator=(RunEnd&&) = delete;
    ~RunEnd() {
        if (driver) finish(*driver);
    }
};

}  // namespace

void Driver::start() {
    RunEnd end(shared_from_this(), [](Driver& driver) {
        driver.run_ended_ = true;
        driver.finish(false);
    });
    asio::co_spawn(executor_, [end = std::move(end)]() { return end.driver->run(); }, asio::detached);
}

std::shared_ptr<PendingRequest> Driver::new_request(PendingRequest::Kind kind) {
    if (spare_ && loop_ && loop_->executor().running_in_this_thread()) {
        spare_->kind = kind;
        return std::move(spare_);
    }
    return std::make_shared<PendingRequest>(kind);
}

void Driver::recycle(std::shared_ptr<PendingRequest>& request) {
    // Only the driver holds it: its caller has its answer and no cancellation handler is left.
    if (!loop_ || spare_ || request.use_count() != 1) return;
    request->reset();
    spare_ = std::move(request);
}

void Driver::submit(std::shared_ptr<PendingRequest> request) {
    request->resume_home = home_;
    // A caller the last answer resumed on the loop's thread (the usual case)
    // takes the request in directly, without wrapping it for the executor.
    if (loop_ && loop_->executor().running_in_this_thread()) {
        take_in(std::move(request));
        return;
    }
    // Dispatched: on an idle connection the caller's own thread sends the
    // request at once, and the driver's pending read wait picks up the answer.
    asio::dispatch(executor_, [self = shared_from_this(), request = std::move(request)]() mutable {
        self->take_in(std::move(request));
    });
}

void Driver::take_in(std::shared_ptr<PendingRequest> request) {
    if (finished_ || stopping_) {
        request->outcome.error = client_error(client_failure::closed);
        request->answer();
        return;
    }
    // Sent at once when the connection holds nothing: while the driver waits
    // idle, or while it answers the last request (a caller resumed by that
    // answer sends its next one before it suspends, not after).
    if ((idle_waiting_ || replying_) && !broken_ && !in_flight_ && queue_.empty()) {
        const int sent = send_request(*request);
        if (sent < 0) {
            request->answer();
            if (broken_) wake();
            return;
        }
        in_flight_ = std::move(request);
        in_flight_unwaited_ = replying_;
        if (sent == 0) wake();  // unflushed output: the driver finishes sending
        return;
    }
    queue_.push_back(std::move(request));
    if (idle_waiting_) wake();
}

void Driver::stop() {
    if (run_ended_) return;
    asio::post(executor_, [self = shared_from_this()] {
        self->stopping_ = true;
        self->wake();
    });
}

void Driver::wake() {
    asio::error_code ignored;
    if (socket_) socket_->cancel(ignored);
}

asio::awaitable<asio::error_code> Driver::wait(asio::posix::descriptor_base::wait_type type) {
    if (!socket_) co_return asio::error::operation_aborted;
    asio::error_code ec;
    co_await socket_->async_wait(type, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

bool Driver::arm_quick_wait() {
    if (quick_wait_armed_) return true;
    itimerspec bound{};
    bound.it_value.tv_nsec = static_cast<long>(quick_wait_ms) * 1'000'000;
    // Arming also clears an expiry the last run of requests left unread.
    quick_wait_armed_ = ::timerfd_settime(quick_wait_timer_, 0, &bound, nullptr) == 0;
    return quick_wait_armed_;
}

bool Driver::readable_soon() {
    if (!loop_ || !loop_->sole() || stopping_ || !socket_ || quick_wait_timer_ < 0 || !arm_quick_wait()) return false;
    pollfd watched[2] = {{socket_->native_handle(), POLLIN, 0}, {quick_wait_timer_, POLLIN, 0}};
    if (::poll(watched, 2, -1) <= 0) return false;
    if (watched[1].revents != 0) quick_wait_armed_ = false;  // run out: the reactor's turn, then a new bound
    return watched[0].revents != 0;
}

asio::awaitable<void> Driver::run() {
    auto self = shared_from_this();
    while (!stopping_ && !broken_) {
        // A sent request: the rest of its output, then its results. The steps
        // and their waits are inline: each coroutine called per request is a
        // frame to allocate and a resumption more.
        std::shared_ptr<PendingRequest> request;
        bool answer_waiting = false;  // the socket may already hold the answer
        if (in_flight_) {
            request = std::move(in_flight_);
            // Sent during the last answer, it has had no wait that could say its answer is there.
            answer_waiting = !std::exchange(in_flight_unwaited_, false);
        } else if (!queue_.empty()) {
            request = std::move(queue_.front());
            queue_.pop_front();
            // Never sent, so nothing to drain.
            if (request->abandoned || send_request(*request) < 0) {
                reply(*request);
                recycle(request);
                continue;
            }
        }
        if (request) {
            bool flushed = true;
            if (PQflush(connection_) != 0) flushed = co_await flush_rest(*request);
            if (flushed && request->kind == PendingRequest::Kind::batch) {
                co_await read_batch(*request, answer_waiting);
            } else if (flushed) {
                while (!read_available(*request, answer_waiting)) {
                    if (readable_soon()) continue;
                    asio::error_code ec = asio::error::operation_aborted;
                    if (socket_) co_await socket_->async_wait(readable, asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) {
                        lost_while_waiting(*request);
                        break;
                    }
                }
            }
            reply(*request);
            recycle(request);
            continue;
        }
        idle_waiting_ = true;
        quick_wait_armed_ = false;  // the next request starts a new run
        asio::error_code ec = asio::error::operation_aborted;
        if (socket_) co_await socket_->async_wait(readable, asio::redirect_error(asio::use_awaitable, ec));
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
    note_status();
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
    replying_ = true;
    request.answer();
    replying_ = false;
}

namespace {

// A parameter holding a zero byte cannot be sent as text.
std::optional<AppError> unsendable(const Statement& statement) {
    for (std::size_t i = 0; i < statement.parameters.size(); ++i) {
        const auto& value = statement.parameters[i];
        if (value && value->find('\0') != std::string::npos) {
            return client_error("error serializing parameter " + std::to_string(i));
        }
    }
    return std::nullopt;
}

int send_params(PGconn* connection, const Statement& statement) {
    std::vector<const char*> values;
    values.reserve(statement.parameters.size());
    for (const auto& value : statement.parameters) values.push_back(value ? value->c_str() : nullptr);
    const bool typed = statement.parameter_types.size() == statement.parameters.size();
    return PQsendQueryParams(connection, statement.sql.c_str(), static_cast<int>(values.size()),
                             typed ? statement.parameter_types.data() : nullptr, values.data(), nullptr, nullptr, 0);
}

}  // namespace

bool Driver::send_batch(PendingRequest& request) {
    for (const auto& step : request.steps) {
        if (auto error = unsendable(step.statement)) {
            request.outcome.error = std::move(error);
            return false;
        }
    }
    if (!PQenterPipelineMode(connection_)) {
        request.outcome.error = app_error_from_connection_text(PQerrorMessage(connection_), false);
        return false;
    }
    bool inner_syncs = false;
    for (std::size_t i = 0; i + 1 < request.steps.size(); ++i) inner_syncs = inner_syncs || request.steps[i].sync_after;
    const CorkedOutput corked(PQsocket(connection_), tcp_ && inner_syncs);
    for (std::size_t i = 0; i < request.steps.size(); ++i) {
        const auto& step = request.steps[i];
        const bool inner_sync = step.sync_after && i + 1 < request.steps.size();
        const bool queued = (step.describe_only ? PQsendPrepare(connection_, "", step.statement.sql.c_str(), 0, nullptr) &&
                                                      PQsendDescribePrepared(connection_, "")
                                                : send_params(connection_, step.statement) != 0) &&
                            (!inner_sync || PQpipelineSync(connection_));
        if (!queued) {
            // Part of the batch is queued and cannot be taken back: the connection is given up.
            AppError error = app_error_from_connection_text(PQerrorMessage(connection_), false);
            break_connection(error);
            request.outcome.error = std::move(error);
            return false;
        }
    }
    if (!PQpipelineSync(connection_)) {
        AppError error = app_error_from_connection_text(PQerrorMessage(connection_), false);
        break_connection(error);
        request.outcome.error = std::move(error);
        return false;
    }
    return true;
}

int Driver::send_request(PendingRequest& request) {
    const auto& statement = request.statement;
    int sent = 0;
    switch (request.kind) {
    case PendingRequest::Kind::simple:
        sent = PQsendQuery(connection_, statement.sql.c_str());
        break;
    case PendingRequest::Kind::extended:
        if (auto error = unsendable(statement)) {
            request.outcome.error = std::move(error);
            return -1;
        }
        sent = send_params(connection_, statement);
        break;
    case PendingRequest::Kind::batch:
        if (!send_batch(request)) return -1;
        sent = 1;
        break;
    }
    if (!sent) {
        request.outcome.error = app_error_from_connection_text(PQerrorMessage(connection_), false);
        if (PQstatus(connection_) == CONNECTION_BAD) break_connection(request.outcome.error);
        return -1;
    }
    transaction = PQTRANS_ACTIVE;
    // A batch sets single-row mode per step as it reads.
    if (request.sink && request.kind != PendingRequest::Kind::batch) PQsetSingleRowMode(connection_);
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
    take_into(request.outcome.results, request.outcome.error, request.sink, !request.abandoned, nullptr, result);
}

void Driver::take_into(std::vector<StatementResult>& results, std::optional<AppError>& error, RowSink& sink,
                       bool keep, Description* description, PGresult* result) {
    switch (PQresultStatus(result)) {
    case PGRES_SINGLE_TUPLE: {
        if (!streaming_) {
            streaming_ = true;
            start_rows(results.emplace_back(), result);
        }
        auto& current = results.back();
        if (keep && sink && !sink(current.columns, row_of(result, 0))) sink = nullptr;
        break;
    }
    case PGRES_TUPLES_OK: {
        if (!streaming_) {
            auto& current = results.emplace_back();
            start_rows(current, result);
            const int rows = PQntuples(result);
            if (keep && !sink) current.rows.reserve(static_cast<std::size_t>(rows));
            for (int i = 0; keep && i < rows; ++i) {
                if (sink) {
                    if (!sink(current.columns, row_of(result, i))) sink = nullptr;
                } else {
                    current.rows.push_back(row_of(result, i));
                }
            }
        }
        streaming_ = false;
        finish_summary(results.back(), result);
        break;
    }
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY: {
        if (description) {
            const int count = PQnparams(result);
            description->parameter_types.clear();
            for (int i = 0; i < count; ++i) description->parameter_types.push_back(PQparamtype(result, i));
            description->columns = columns_of(result);
            break;
        }
        StatementResult summary;
        finish_summary(summary, result);
        results.push_back(std::move(summary));
        break;
    }
    case PGRES_COPY_IN:
        // Data from the client is never sent; the server ends the COPY with an error.
        PQputCopyEnd(connection_, "COPY from the client is not supported.");
        break;
    case PGRES_PIPELINE_ABORTED:
        if (!error) error = client_error("statement skipped after an earlier failure in the same batch");
        break;
    default: {
        streaming_ = false;
        AppError failure = app_error_from_result(result);
        if (fatal_severity(result) || (PQstatus(connection_) == CONNECTION_BAD && failure.code)) fatal_report_ = failure;
        if (!error) error = std::move(failure);
        break;
    }
    }
}

bool Driver::result_ready(bool& answer_waiting) {
    if (!PQisBusy(connection_)) return true;
    // Read what already arrived before waiting, when the socket said so.
    if (answer_waiting && (!PQconsumeInput(connection_) || !PQisBusy(connection_))) return true;  // an error result says why
    answer_waiting = true;
    return false;
}

void Driver::lost_while_waiting(PendingRequest& request) {
    copying_out_ = false;
    if (!request.outcome.error) request.outcome.error = client_error(client_failure::closed);
    break_connection(stopping_ ? std::optional(client_error(client_failure::closed)) : std::nullopt);
}

asio::awaitable<bool> Driver::read_batch(PendingRequest& request, bool answer_waiting) {
    auto& steps = request.steps;
    auto& outcomes = request.step_outcomes;
    outcomes.assign(steps.size(), StepOutcome{});
    // libpq answers each queued query with its results and a null; a describe is two queries (prepare, describe).
    std::size_t step = 0;
    bool second_part = false;
    bool starting = true;
    bool synced = false;
    bool inner_sync = false;  // the sync after the step just read is still to come
    int stray_nulls = 0;
    std::vector<StatementResult> results;
    const bool keep = !request.abandoned;
    while (!synced && !broken_) {
        if (starting && !inner_sync && step < steps.size()) {
            starting = false;
            if (steps[step].sink && !steps[step].describe_only) PQsetSingleRowMode(connection_);
        }
        bool lost = false;
        while (!lost && !result_ready(answer_waiting)) {
            if (readable_soon()) continue;
            asio::error_code ec = asio::error::operation_aborted;
            if (socket_) co_await socket_->async_wait(readable, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                lost_while_waiting(request);
                lost = true;
            }
        }
        if (lost) break;
        PGresult* result = PQgetResult(connection_);
        if (result) {
            if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
                // Single-row mode for the next step can only be set once its sync is read.
                synced = !std::exchange(inner_sync, false);
                starting = true;
            } else if (step < steps.size()) {
                auto& outcome = outcomes[step];
                take_into(results, outcome.error, steps[step].sink, keep,
                          steps[step].describe_only && second_part ? &outcome.description : nullptr, result);
            }
            PQclear(result);
        } else if (step < steps.size()) {
            if (steps[step].describe_only && !second_part) {
                second_part = true;
            } else {
                if (!results.empty()) outcomes[step].result = std::move(results.back());
                results.clear();
                inner_sync = steps[step].sync_after && step + 1 < steps.size();
                ++step;
                second_part = false;
            }
            starting = true;
        } else if (++stray_nulls > 2) {
            break_connection(client_error(client_failure::unexpected_message));
        }
        if (PQstatus(connection_) == CONNECTION_BAD) break_connection(std::nullopt);
    }
    streaming_ = false;
    if (synced && !PQexitPipelineMode(connection_)) {
        break_connection(app_error_from_connection_text(PQerrorMessage(connection_), false));
    }
    note_status();
    request.steps_answered = step;
    if (!synced || broken_) {
        if (!request.outcome.error) request.outcome.error = client_error(client_failure::closed);
        co_return false;
    }
    co_return true;
}

bool Driver::read_available(PendingRequest& request, bool& answer_waiting) {
    for (;;) {
        if (copying_out_) {
            // Rows of COPY TO STDOUT go to the request's copy sink, else nowhere; after a wait, what
            // arrived is read in first.
            if (std::exchange(answer_waiting, false) && !PQconsumeInput(connection_)) copying_out_ = false;
            while (copying_out_) {
                char* buffer = nullptr;
                const int got = PQgetCopyData(connection_, &buffer, 1);
                if (buffer) {
                    if (got > 0 && request.copy_sink && !request.abandoned &&
                        !request.copy_sink(std::string_view(buffer, static_cast<std::size_t>(got)))) {
                        request.copy_sink = nullptr;
                    }
                    PQfreemem(buffer);
                }
                if (got == 0) {
                    answer_waiting = true;
                    return false;
                }
                if (got < 0) copying_out_ = false;
            }
        }
        // A result already read needs no wait.
        if (!result_ready(answer_waiting)) return false;
        PGresult* result = PQgetResult(connection_);
        if (!result) break;
        if (PQresultStatus(result) == PGRES_COPY_OUT) {
            PQclear(result);
            copying_out_ = true;
            answer_waiting = false;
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
    note_status();
    if (PQstatus(connection_) == CONNECTION_BAD) break_connection(request.outcome.error);
    return true;
}

void Driver::finish(bool answer_waiting) {
    if (finished_) return;
    finished_ = true;
    closed = true;
    if (in_flight_) queue_.push_front(std::exchange(in_flight_, nullptr));
    for (auto& request : queue_) {
        if (!request->outcome.error) request->outcome.error = client_error(client_failure::closed);
        if (answer_waiting) {
            request->answer();
        } else {
            request->drop_waiter();
        }
    }
    queue_.clear();
    if (socket_) {
        asio::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
    if (quick_wait_timer_ >= 0) {
        ::close(quick_wait_timer_);
        quick_wait_timer_ = -1;
    }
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
