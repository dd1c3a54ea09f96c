/*
 * Opens a PostgreSQL session from a data source's config and prepares it for use. The config
 * passes through target check, secrets, route and connection in that order, and the first failure
 * ends the chain with its error. Setup then reads the server's identity from the first connection
 * and applies the read-only and search path settings to every connection it was given. These
 * settings belong to the server session, so they have to be made on each connection separately.
 */
#include "database/session_setup.hpp"

#include <atomic>
#include <charconv>

#include "common/deadline.hpp"
#include "postgres/connection_target.hpp"
#include "database/session_route.hpp"
#include "model/record_form.hpp"
#include "postgres/connection_stage.hpp"

namespace sorvel::model {

// The backend's process id stays on this side.
template <>
struct Record<database::SessionDetails> {
    static constexpr std::string_view expecting = "struct SessionDetails";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"readOnly", &database::SessionDetails::read_only, Presence::required},
        Member{"sessionId", &database::SessionDetails::session_id, Presence::required},
        Member{"name", &database::SessionDetails::name, Presence::required},
        Member{"database", &database::SessionDetails::database, Presence::required},
        Member{"user", &database::SessionDetails::user, Presence::required},
        Member{"serverVersion", &database::SessionDetails::server_version, Presence::required},
        Member{"host", &database::SessionDetails::host, Presence::required},
        Member{"port", &database::SessionDetails::port, Presence::required},
    };
};

// Pairs with the header's extern template declaration: the form's code is instantiated here, where
// the member list above is visible.
template struct RecordForm<database::SessionDetails>;

}  // namespace sorvel::model

namespace sorvel::database {
namespace {

// Shared by the whole process and atomic, so concurrent opens get different ids.
std::atomic<std::uint64_t> connection_counter{1};

// read_details picks these columns by position: 0 is the pid, 1 the version, 2 the database, 3 the
// user. Change both together.
constexpr const char* details_sql =
    "SELECT pg_catalog.pg_backend_pid(), pg_catalog.current_setting('server_version'), "
    "pg_catalog.current_database(), CURRENT_USER";
// Two statements in one string, which PostgreSQL accepts only over the simple query protocol; a
// parameterized query allows one.
constexpr const char* read_only_sql = "SET default_transaction_read_only = on; SET standard_conforming_strings = on";
constexpr const char* search_path_sql = "SELECT pg_catalog.set_config('search_path', $1, false)";

}  // namespace

// Costs no round trip while the connection still reports both settings as on; a read-only default
// that isn't known to be true counts as lost. It doesn't look at session.read_only, so call it
// only for sessions meant to be read-only, and keep the session alive until the awaitable
// finishes.
asio::awaitable<void> keep_read_only_settings(const DatabaseSession& session) {
    const auto& connection = *session.sql;
    if (postgres::read_only_default(connection) == true && postgres::standard_strings(connection)) co_return;
    co_await with_deadline(postgres::simple_query(session.sql, read_only_sql), setup_step_deadline);
}

namespace {

// A name of only spaces counts as empty: "  " with database "shop" shows as "shop".
std::string display_name(const model::ConnectionConfig& config) {
    std::string name = postgres::trim_text(config.name);
    return name.empty() ? postgres::trim_text(config.database) : name;
}

asio::awaitable<std::expected<SessionDetails, AppError>> read_details(postgres::SharedConnection first,
                                                                      const model::ConnectionConfig& config) {
    postgres::Statement statement;
    statement.sql = details_sql;
    auto answer = co_await with_deadline(query(first, std::move(statement)), setup_step_deadline);
    // No outer value means the 15-second step deadline passed; the server's own error sits in the
    // inner result.
    if (!answer) co_return std::unexpected(app_error_from_message("Reading PostgreSQL connection details timed out."));
    if (!*answer) co_return std::unexpected(std::move(answer->error()));
    const auto& rows = (*answer)->rows;
    if (rows.empty()) co_return std::unexpected(app_error_from_message("PostgreSQL returned no connection details."));
    const auto& row = rows.front();
    std::uint32_t pid = 0;
    // The size test comes first so that the four index reads stay in range; a null in one of the
    // columns makes the row incomplete.
    const bool complete = row.size() == 4 && row[0] && row[1] && row[2] && row[3];
    // Runs only on a complete row, since row[0] is dereferenced here. A pid that doesn't fit 32
    // bits, such as 4294967296, is refused.
    const bool numeric = complete && std::from_chars(row[0]->data(), row[0]->data() + row[0]->size(), pid).ec == std::errc{};
    if (!numeric) {
        co_return std::unexpected(app_error_from_message("PostgreSQL returned connection details in an unexpected form."));
    }
    // Database, user and version are the server's answers, while name, host and port come from the
    // config, so a tunneled session shows the configured host and not the loopback relay.
    // session_id keeps its empty default.
    SessionDetails details;
    details.read_only = config.read_only;
    details.name = display_name(config);
    details.database = *row[2];
    details.user = *row[3];
    details.server_version = *row[1];
    details.host = postgres::trim_text(config.host);
    details.port = config.port;
    details.backend_pid = pid;
    co_return details;
}

}  // namespace

// fetch_add returns the value before the increment, so the first id is "1".
std::string next_connection_id() { return std::to_string(connection_counter.fetch_add(1)); }

// The pid in the details is that of first, but the settings reach only the connections in all, so
// first must be listed there as well. A failure part way leaves earlier connections already
// changed, and the caller gets an error instead of details.
asio::awaitable<std::expected<SessionDetails, AppError>> setup_database_session(
    postgres::SharedConnection first, std::vector<postgres::SharedConnection> all, const model::ConnectionConfig& config) {
    auto details = co_await read_details(first, config);
    if (!details) co_return details;
    if (config.read_only) {
        for (const auto& connection : all) {
            auto applied = co_await with_deadline(postgres::simple_query(connection, read_only_sql), setup_step_deadline);
            if (!applied) co_return std::unexpected(app_error_from_message("Enabling read-only protection timed out."));
            if (!*applied) co_return std::unexpected(std::move(applied->error()));
        }
    }
    // Without a configured path the server's own default stays in effect.
    if (config.search_path) {
        for (const auto& connection : all) {
            // The path is one parameter: its text never becomes SQL.
            postgres::Statement statement;
            statement.sql = search_path_sql;
            statement.parameters.push_back(*config.search_path);
            auto set = co_await with_deadline(query(connection, std::move(statement)), setup_step_deadline);
            if (!set) co_return std::unexpected(app_error_from_message("Setting the connection search path timed out."));
            if (!*set) co_return std::unexpected(std::move(set->error()));
        }
    }
    co_return details;
}

// operation is a view used after several suspensions, so its text must outlive the awaitable.
asio::awaitable<std::expected<std::pair<SessionDetails, DatabaseSession>, AppError>> open_sql_session(
    model::ConnectionConfig config, std::string_view operation) {
    // Checked before any secret is fetched or tunnel opened, so a bad target costs no outside
    // work.
    if (auto valid = postgres::validate_connection_target(config); !valid) co_return std::unexpected(std::move(valid.error()));
    auto resolved = co_await resolve_credential_sources(std::move(config));
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto route = co_await open_session_route(*resolved);
    if (!route) co_return std::unexpected(std::move(route.error()));
    auto connection = co_await postgres::connect_postgres(*resolved, route->relay);
    if (!connection) {
        // Adds the operation and the SQL session stage to the connect error.
        co_return std::unexpected(postgres::annotate_connection_stage(std::move(connection.error()), operation, postgres::stage::sql_session));
    }
    std::vector<postgres::SharedConnection> all{*connection};
    auto details = co_await setup_database_session(*connection, std::move(all), *resolved);
    if (!details) co_return std::unexpected(std::move(details.error()));
    DatabaseSession session;
    session.connection_id = next_connection_id();
    session.sql = *connection;
    // Both roles share the one connection here, so they also share its pid, settings and
    // transaction state.
    session.control = *connection;
    // The session holds the tunnel because route ends with this coroutine; for a direct connection
    // the pointer is null.
    session.ssh = route->tunnel;
    session.backend_pid = details->backend_pid;
    session.read_only = resolved->read_only;
    co_return std::pair{std::move(*details), std::move(session)};
}

}  // namespace sorvel::database
