#include "database/session_route.hpp"

namespace sorvel::database {

// Outside credential sources and SSH tunnels arrive with their own layers;
// until then a data source that needs them is refused instead of being tried
// without them.

asio::awaitable<std::expected<model::ConnectionConfig, postgres::AppError>> resolve_credential_sources(
    model::ConnectionConfig config) {
    const auto& sources = config.credential_sources;
    if (sources && (sources->database_password || sources->ssh_password || sources->ssh_passphrase)) {
        postgres::AppError error = postgres::app_error_from_message("Outside credential sources are not available in this build of Sorvel yet.");
        error.code = "CREDENTIAL_PROVIDER";
        co_return std::unexpected(std::move(error));
    }
    co_return config;
}

asio::awaitable<std::expected<SessionRoute, postgres::AppError>> open_session_route(const model::ConnectionConfig& config) {
    if (config.ssh && config.ssh->enabled) {
        postgres::AppError error = postgres::app_error_from_message("SSH connection failed: SSH tunnels are not available in this build of Sorvel yet.");
        error.code = "SSH_ERROR";
        co_return std::unexpected(std::move(error));
    }
    co_return SessionRoute{};
}

}  // namespace sorvel::database
