#pragma once

// Making an opened connection usable: the server's identity of the session,
// then the data source's read-only protection and search path.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"
#include "database/database_session.hpp"
#include "model/connection.hpp"

namespace sorvel::database {

// ConnectionInfo plus the backend pid of the first connection.
struct SessionDetails {
    bool read_only = false;
    std::string session_id;
    std::string name;
    std::string database;
    std::string user;
    std::string server_version;
    std::string host;
    std::uint16_t port = 0;
    std::uint32_t backend_pid = 0;
};

inline constexpr std::chrono::seconds setup_step_deadline{15};

asio::awaitable<std::expected<SessionDetails, AppError>> setup_database_session(
    postgres::SharedConnection first, std::vector<postgres::SharedConnection> all, const model::ConnectionConfig& config);

// Puts a read-only session's settings back when its server no longer reports
// them (a function that a read query calls can change them, and a COMMIT
// keeps the change). A failure is left to the transaction's end, which undoes
// a change made inside it.
asio::awaitable<void> keep_read_only_settings(const DatabaseSession& session);

// The one-connection session: target check, secrets, route, connection, setup.
asio::awaitable<std::expected<std::pair<SessionDetails, DatabaseSession>, AppError>> open_sql_session(
    model::ConnectionConfig config, std::string_view operation);

}  // namespace sorvel::database

namespace sorvel::model {
// {readOnly, sessionId, name, database, user, serverVersion, host, port}: the connection info.
template <>
struct Form<database::SessionDetails> : RecordForm<database::SessionDetails> {};
extern template struct RecordForm<database::SessionDetails>;
}  // namespace sorvel::model
