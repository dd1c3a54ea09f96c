#pragma once

// The steps between a stored data source and its connection that belong to
// other layers: outside credential sources fill the secrets, and an enabled
// SSH tunnel gives the loopback relay libpq connects through.

#include <expected>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"
#include "database/database_session.hpp"
#include "model/connection.hpp"

namespace sorvel::database {

// The config with the secrets that come from outside sources filled in.
asio::awaitable<std::expected<model::ConnectionConfig, AppError>> resolve_credential_sources(
    model::ConnectionConfig config);

struct SessionRoute {
    std::shared_ptr<ssh::SshTunnel> tunnel;  // none for a direct connection
    postgres::LoopbackRelay relay;  // opens a channel through the tunnel for each connection
};

// A direct route, or the data source's tunnel when its SSH settings are enabled.
asio::awaitable<std::expected<SessionRoute, AppError>> open_session_route(const model::ConnectionConfig& config);

}  // namespace sorvel::database
