#include "database/session_route.hpp"

#include "postgres/connection_target.hpp"
#include "secret_sources/credential_sources.hpp"
#include "ssh/tunnel.hpp"

namespace sorvel::database {
namespace {

// libpq's relayed socket joined to a direct-tcpip channel.
class ChannelEnd final : public postgres::RelayEnd {
public:
    explicit ChannelEnd(ssh::SshChannel channel) : channel_(std::move(channel)) {}
    void join(platform::FileDescriptor socket) override { channel_.join(std::move(socket), relay_buffer_bytes); }

private:
    // Bytes move between socket and channel in packets of at most this size.
    static constexpr std::size_t relay_buffer_bytes = 32 * 1024;
    ssh::SshChannel channel_;
};

asio::awaitable<std::expected<std::unique_ptr<postgres::RelayEnd>, AppError>> open_channel_end(
    ssh::SharedTunnel tunnel, std::string host, std::uint16_t port) {
    auto channel = co_await ssh::open_ssh_database_channel(std::move(tunnel), std::move(host), port);
    if (!channel) co_return std::unexpected(std::move(channel.error()));
    co_return std::make_unique<ChannelEnd>(std::move(*channel));
}

}  // namespace

asio::awaitable<std::expected<model::ConnectionConfig, AppError>> resolve_credential_sources(
    model::ConnectionConfig config) {
    co_return co_await secret_sources::resolve_credential_sources(std::move(config));
}

asio::awaitable<std::expected<SessionRoute, AppError>> open_session_route(const model::ConnectionConfig& config) {
    SessionRoute route;
    if (!config.ssh || !config.ssh->enabled) co_return route;
    auto tunnel = co_await ssh::open_ssh_tunnel(*config.ssh);
    if (!tunnel) co_return std::unexpected(std::move(tunnel.error()));
    route.tunnel = *tunnel;
    // Each connection gets its own channel to the database's host and port as the SSH server sees them.
    route.relay = [tunnel = *tunnel, host = postgres::trim_text(config.host), port = config.port] {
        return open_channel_end(tunnel, host, port);
    };
    co_return route;
}

}  // namespace sorvel::database
