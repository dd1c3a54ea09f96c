#pragma once

// One open PostgreSQL connection (libpq, non-blocking, driven on the
// asynchronous runtime) and the requests it serves. Requests from all holders
// queue in order; a request whose caller stopped waiting is still read to its
// end so the connection stays usable. A connection never reopens: when its
// last holder lets go, it closes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "common/guarded.hpp"
#include "model/app_error_form.hpp"
#include "model/connection.hpp"
#include "platform/file_descriptor.hpp"

namespace sorvel::postgres {

using Oid = unsigned int;
// A value in PostgreSQL's text format; none is SQL NULL.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

struct Column {
    std::string name;
    Oid type = 0;
    Oid table = 0;         // source table, 0 when not a plain column
    int table_column = 0;  // its attribute number, 0 when none
    int modifier = -1;
};

// What one statement answered.
struct StatementResult {
    std::vector<Column> columns;
    std::vector<Row> rows;  // empty when a row sink took them
    bool returns_rows = false;
    std::string command_tag;
    std::optional<std::uint64_t> affected_rows;
};

// Receives each row of a streamed request on the connection's driver. It must
// own what it uses: the driver may call it after its caller stopped waiting.
// Answering false stops the delivery; the request is still read to its end.
using RowSink = std::function<bool(const std::vector<Column>& columns, Row row)>;

// Receives each row of a COPY ... TO STDOUT as the server sent it (one row a
// call, its line end included), on the connection's driver, under RowSink's
// rules. Answering false stops the delivery; the COPY is still read to its end.
using CopySink = std::function<bool(std::string_view row)>;

// A statement for the extended protocol: parameters as text, types optional (0: let the server infer).
struct Statement {
    std::string sql;
    std::vector<Value> parameters;
    std::vector<Oid> parameter_types;
};

struct Description {
    std::vector<Oid> parameter_types;
    std::vector<Column> columns;
};

// The statements that completed, then the error that ended the request.
struct RequestOutcome {
    std::vector<StatementResult> results;
    std::optional<AppError> error;
};

enum class TransactionState { idle, active, in_transaction, failed, unknown };

namespace detail {
class Driver;
}

class DatabaseConnection {
public:
    explicit DatabaseConnection(std::shared_ptr<detail::Driver> driver);
    ~DatabaseConnection();  // stops the driver; the connection closes
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    detail::Driver& driver() const { return *driver_; }
    // The thread the driver answers on, as an executor: a task started there
    // awaits the connection without a hand-off between threads. None when the
    // driver runs on a strand of its caller's executor.
    std::optional<asio::any_io_executor> home() const;

private:
    std::shared_ptr<detail::Driver> driver_;
};

using SharedConnection = std::shared_ptr<DatabaseConnection>;

// The far end of a connection that goes through a tunnel (an SSH channel to
// the database). libpq cannot use such a stream itself: its socket is relayed
// to it over loopback (postgres/loopback_relay.hpp). TLS still checks the
// configured host name.
class RelayEnd {
public:
    virtual ~RelayEnd() = default;
    // Carries the socket's bytes both ways from now on, and owns it.
    virtual void join(platform::FileDescriptor socket) = 0;
};
// Opens the far end for one connection, within its own deadline.
using LoopbackRelay = std::function<asio::awaitable<std::expected<std::unique_ptr<RelayEnd>, AppError>>()>;

// Opens one connection for a validated target with its secrets filled.
// Bounded by the connect deadline (after the relay's far end is open);
// failures carry no stage line.
inline constexpr std::chrono::seconds connect_deadline{10};
asio::awaitable<std::expected<SharedConnection, AppError>> connect_postgres(model::ConnectionConfig config,
                                                                           LoopbackRelay relay = {});

// Requests. Simple protocol: one text, possibly several statements. Extended:
// one statement with parameters. With a sink, rows stream in single-row mode.
asio::awaitable<RequestOutcome> run_simple(SharedConnection connection, std::string sql, RowSink sink = {});
asio::awaitable<RequestOutcome> run_extended(SharedConnection connection, Statement statement, RowSink sink = {});
// One COPY ... TO STDOUT by the extended protocol (so never a second statement), its rows to the sink.
asio::awaitable<RequestOutcome> run_copy_out(SharedConnection connection, Statement statement, CopySink sink);
// Parameter and column types of a statement, without running it.
asio::awaitable<std::expected<Description, AppError>> describe(SharedConnection connection, std::string sql);

// The same, with the first error as the failure.
asio::awaitable<std::expected<std::vector<StatementResult>, AppError>> simple_query(SharedConnection connection,
                                                                                    std::string sql);
asio::awaitable<std::expected<StatementResult, AppError>> query(SharedConnection connection, Statement statement);

// Asks the server to cancel the statement running on the connection (a
// separate cancel request; blocking, so it runs on `blocking`, a pool's
// executor, and resumes the caller on its own).
asio::awaitable<std::expected<void, AppError>> cancel_running(SharedConnection connection,
                                                              asio::any_io_executor blocking);

// State shared with the driver.
Guarded<std::vector<std::string>>& connection_notices(const DatabaseConnection& connection);
Guarded<std::optional<AppError>>& connection_terminal_error(const DatabaseConnection& connection);
inline constexpr std::size_t max_notices = 100;
// True once the driver has stopped: every request now fails with "connection closed".
bool request_channel_closed(const DatabaseConnection& connection);
TransactionState transaction_state(const DatabaseConnection& connection);
std::uint32_t server_backend_pid(const DatabaseConnection& connection);
// The server's standard_conforming_strings as it last reported it: off, a
// backslash in a plain string literal escapes the next character.
bool standard_strings(const DatabaseConnection& connection);
// The server's default_transaction_read_only as it last reported it; nothing
// from a server that does not report it (before PostgreSQL 14).
std::optional<bool> read_only_default(const DatabaseConnection& connection);

// Empties the notice list and answers what it held.
std::vector<std::string> take_notices(const DatabaseConnection& connection);

}  // namespace sorvel::postgres
