/*
 * Lists the client sessions of a PostgreSQL server and, on request, first cancels or terminates
 * one of them. server_activity_queries refuses signals on read-only connections, opens a session
 * and runs signal_and_list under a deadline. That sends the signal, reads the listing on the same
 * connection and turns each row into a ServerBackend. The model part above it defines how the
 * signal and the reply are read from and written to JSON, with width checks on the integers.
 */
#include "database/activity.hpp"

#include <limits>
#include <utility>

#include "common/deadline.hpp"
#include "database/session_setup.hpp"
#include "model/record_form.hpp"
#include "postgres/text_values.hpp"
#include "postgres/typed_query.hpp"

namespace sorvel::model {
namespace activity_forms {

// Signed integers of a given width: pids (32 bits) and durations (64 bits).
template <class T>
struct SignedForm {
    static std::string name() { return sizeof(T) == 4 ? "i32" : "i64"; }
    static bool take(const Json& value, T& out, std::string& failure) {
        auto integer = read_i64(value);
        if (!integer) {
            failure = integer.error();
            return false;
        }
        // The value is read as 64 bits first, so a narrower type needs its own range check before
        // the cast. For a pid, 3000000000 passes read_i64 but exceeds 2147483647 and is refused
        // instead of wrapping to a negative number.
        if constexpr (sizeof(T) < sizeof(std::int64_t)) {
            if (*integer < std::numeric_limits<T>::min() || *integer > std::numeric_limits<T>::max()) {
                failure = invalid_value(value, name());
                return false;
            }
        }
        out = static_cast<T>(*integer);
        return true;
    }
    static bool read(TextReader& in, T& out) {
        Json value;
        if (!in.read_any(value)) return false;
        std::string failure;
        // take fills the failure text before the right side runs, and the reader gets that text
        // just when take returned false.
        return take(value, out, failure) || in.fail_last(failure);
    }
    static bool read(ValueReader& in, const Json& value, T& out) {
        std::string failure;
        return take(value, out, failure) || in.fail(std::move(failure));
    }
    static void write(JsonWriter& out, T value) { out.value(Json(value)); }
};

struct PidListForm {
    static bool read(TextReader& in, std::vector<std::int32_t>& out) {
        Json value;
        if (!in.read_any(value)) return false;
        // The text form parses the whole value and then reuses the check on parsed values, so both
        // inputs accept the same lists. The temporary reader carries the failure text over.
        ValueReader values;
        return read(values, value, out) || in.fail_last(values.failure);
    }
    static bool read(ValueReader& in, const Json& value, std::vector<std::int32_t>& out) {
        if (!value.is_array()) return in.fail(invalid_type(value, "a sequence"));
        for (const auto& element : value) {
            std::int32_t pid = 0;
            // Reading stops at the first bad element, and pids are appended without clearing the
            // list. [12, 3000000000] fails with 12 already in it, so callers must pass an empty
            // list and discard it on failure.
            if (!SignedForm<std::int32_t>::read(in, element, pid)) return false;
            out.push_back(pid);
        }
        return true;
    }
    static void write(JsonWriter& out, const std::vector<std::int32_t>& pids) {
        out.begin_array();
        for (auto pid : pids) SignedForm<std::int32_t>::write(out, pid);
        out.end_array();
    }
};

struct OptionalSeconds {
    static bool read(TextReader& in, std::optional<std::int64_t>& out) {
        Json value;
        if (!in.read_any(value)) return false;
        ValueReader values;
        return read(values, value, out) || in.fail_last(values.failure);
    }
    static bool read(ValueReader& in, const Json& value, std::optional<std::int64_t>& out) {
        // null is a valid answer here and means no value; write gives it back as null, so an
        // absent duration stays distinct from 0 seconds.
        if (value.is_null()) {
            out.reset();
            return true;
        }
        std::int64_t seconds = 0;
        if (!SignedForm<std::int64_t>::read(in, value, seconds)) return false;
        out = seconds;
        return true;
    }
    static void write(JsonWriter& out, const std::optional<std::int64_t>& value) {
        if (value) {
            SignedForm<std::int64_t>::write(out, *value);
        } else {
            out.null();
        }
    }
};

}  // namespace activity_forms

using enum Presence;
using activity_forms::OptionalSeconds;
using activity_forms::PidListForm;
using activity_forms::SignedForm;

template <>
struct Record<database::BackendSignal> {
    using T = database::BackendSignal;
    static constexpr std::string_view expecting = "struct BackendSignal";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        member_as<SignedForm<std::int32_t>>("pid", &T::pid, required),
        Member{"terminate", &T::terminate, required},
    };
};

template <>
struct Record<database::ServerBackend> {
    using T = database::ServerBackend;
    static constexpr std::string_view expecting = "struct ServerBackend";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        member_as<SignedForm<std::int32_t>>("pid", &T::pid, required),
        Member{"user", &T::user, required},
        Member{"database", &T::database, required},
        Member{"application", &T::application, required},
        Member{"client", &T::client, required},
        Member{"state", &T::state, required},
        Member{"wait", &T::wait, required},
        member_as<SignedForm<std::int64_t>>("stateSeconds", &T::state_seconds, required),
        member_as<OptionalSeconds>("transactionSeconds", &T::transaction_seconds, optional),
        member_as<PidListForm>("blockedBy", &T::blocked_by, required),
        Member{"query", &T::query, required},
    };
};

template <>
struct Record<database::ServerActivityReply> {
    using T = database::ServerActivityReply;
    static constexpr std::string_view expecting = "struct ServerActivityReply";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"signalled", &T::signalled, optional},
        Member{"backends", &T::backends, required},
    };
};

template struct RecordForm<database::BackendSignal>;
template struct RecordForm<database::ServerBackend>;
template struct RecordForm<database::ServerActivityReply>;

}  // namespace sorvel::model

namespace sorvel::database {
namespace {

using postgres::Row;
using postgres::text_at;

// Every catalog name is qualified: the data source's search path must not
// decide which relation or function answers.
constexpr std::string_view listing_query =
    "SELECT a.pid, coalesce(a.usename::pg_catalog.text, ''), coalesce(a.datname::pg_catalog.text, ''), "
    "coalesce(a.application_name, ''), coalesce(a.client_addr::pg_catalog.text, ''), coalesce(a.state, ''), "
    "coalesce(a.wait_event_type OPERATOR(pg_catalog.||) ': ' OPERATOR(pg_catalog.||) a.wait_event, ''), "
    "coalesce(pg_catalog.floor(extract(epoch FROM pg_catalog.clock_timestamp() OPERATOR(pg_catalog.-) CASE WHEN "
    "a.state OPERATOR(pg_catalog.=) 'active' THEN a.query_start ELSE a.state_change END))::pg_catalog.int8, 0), "
    "pg_catalog.floor(extract(epoch FROM pg_catalog.clock_timestamp() OPERATOR(pg_catalog.-) "
    "a.xact_start))::pg_catalog.int8, pg_catalog.pg_blocking_pids(a.pid), "
    "pg_catalog.left(coalesce(a.query, ''), 4000) FROM pg_catalog.pg_stat_activity a WHERE a.backend_type "
    "OPERATOR(pg_catalog.=) 'client backend' AND a.pid OPERATOR(pg_catalog.<>) pg_catalog.pg_backend_pid() ORDER BY "
    "a.state OPERATOR(pg_catalog.=) 'idle', a.query_start NULLS LAST, a.pid LIMIT 500";

// The pid travels as the $1 parameter, so the statement text stays fixed.
constexpr std::string_view cancel_statement = "SELECT pg_catalog.pg_cancel_backend($1)";
constexpr std::string_view terminate_statement = "SELECT pg_catalog.pg_terminate_backend($1)";

// SQL NULL or text that is no integer becomes 0. Columns where absence matters must call parse_i64
// directly, as transaction_seconds does.
std::int64_t whole_number(const postgres::Value& value) { return postgres::parse_i64(value).value_or(0); }

// Reads the array in its text form: {12,34} gives 12 and 34. NULL or an unreadable array gives an
// empty list, and an element that is no integer is skipped, so one odd value does not fail the
// whole listing.
std::vector<std::int32_t> pid_list(const postgres::Value& value) {
    std::vector<std::int32_t> out;
    if (!value) return out;
    auto parsed = postgres::parse_text_array(*value);
    if (!parsed) return out;
    for (const auto& element : *parsed) {
        if (auto pid = postgres::parse_i64(element)) out.push_back(static_cast<std::int32_t>(*pid));
    }
    return out;
}

// The indexes follow the column order of listing_query; a column added or moved there must be
// matched here, or values land in the wrong fields.
ServerBackend backend_from(const Row& row) {
    ServerBackend backend;
    backend.pid = static_cast<std::int32_t>(whole_number(row.at(0)));
    backend.user = text_at(row, 1);
    backend.database = text_at(row, 2);
    backend.application = text_at(row, 3);
    backend.client = text_at(row, 4);
    backend.state = text_at(row, 5);
    backend.wait = text_at(row, 6);
    // For an active session this counts from the start of its query, otherwise from its last state
    // change, rounded down: 90.7 seconds gives 90. The query replaces a missing time by 0.
    backend.state_seconds = whole_number(row.at(7));
    // Outside a transaction the start time is NULL, and the field stays empty instead of claiming
    // a transaction of 0 seconds.
    backend.transaction_seconds = postgres::parse_i64(row.at(8));
    backend.blocked_by = pid_list(row.at(9));
    backend.query = text_at(row, 10);
    return backend;
}

// The parameters are taken by value because the coroutine keeps using them after it suspends.
asio::awaitable<std::expected<ServerActivityReply, AppError>> signal_and_list(postgres::SharedConnection client,
                                                                            std::optional<BackendSignal> signal) {
    ServerActivityReply reply;
    if (signal) {
        auto statement = postgres::typed_statement(signal->terminate ? terminate_statement : cancel_statement,
                                                   postgres::int4_parameter(std::to_string(signal->pid)));
        auto answered = co_await postgres::query_one(client, std::move(statement));
        if (!answered) co_return std::unexpected(std::move(answered.error()));
        // This records the server's true or false answer. False is not an error, so the listing
        // below still runs and shows the current sessions.
        reply.signalled = postgres::text_true(answered->at(0));
    }
    // The listing comes after the signal, but the server delivers signals asynchronously, so the
    // target may still appear in it. Idle sessions sort behind active ones, so the limit of 500
    // rows drops them first.
    auto rows = co_await postgres::query_rows(client, postgres::typed_statement(listing_query));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    for (const auto& row : *rows) reply.backends.push_back(backend_from(row));
    co_return reply;
}

}  // namespace

model::ReadResult<BackendSignal> BackendSignal::from_arg(const model::Json& value) {
    return model::read_json_value<BackendSignal>(value);
}

asio::awaitable<std::expected<ServerActivityReply, AppError>> server_activity_queries(model::ConnectionConfig config,
                                                                                    std::optional<BackendSignal> signal) {
    // The check stands before the session is opened, so a refused signal costs no connection. A
    // plain listing passes on read-only connections.
    if (signal && config.read_only) {
        co_return std::unexpected(app_error_from_message(std::string(read_only_signal_refusal)));
    }
    auto opened = co_await open_sql_session(std::move(config), activity_operation);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto client = opened->second.sql;
    // The deadline spans the signal and the listing together, but not the opening of the session
    // above. Running out of time can therefore happen after the signal was sent, so the timeout
    // error does not mean that the target was left alone.
    auto outcome = co_await with_deadline(signal_and_list(client, std::move(signal)), activity_deadline);
    if (!outcome) co_return std::unexpected(app_error_from_message(std::string(activity_timed_out)));
    // Past the timeout check the inner result is still either a reply or a query error, and both
    // are passed on unchanged.
    co_return std::move(*outcome);
}

}  // namespace sorvel::database
