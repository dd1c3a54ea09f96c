#include "database/session_route.hpp"

#include "secret_sources/credential_sources.hpp"

namespace sorvel::database {

asio::awaitable<std::expected<model::ConnectionConfig, postgres::AppError>> resolve_credential_sources(
    model::ConnectionConfig config) {
    co_return co_await secret_sources::resolve_credential_sources(std::move(config));
}

// SSH tunnels arrive with their own layer; until then a data source that
// needs one is refused instead of being tried without it.
asio::awaitable<std::expected<SessionRoute, postgres::AppError>> open_session_route(const model::ConnectionConfig& config) {
    if (config.ssh && config.ssh->enabled) {
        postgres::AppError error = postgres::app_error_from_message("SSH connection failed: SSH tunnels are not available in this build of Sorvel yet.");
        error.code = "SSH_ERROR";
        co_return std::unexpected(std::move(error));
    }
    co_return SessionRoute{};
}

}  // namespace sorvel::database
