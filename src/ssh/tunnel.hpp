#pragma once

// An authenticated SSH session that the connections of a data source share
// (`SshTunnel`), and the direct-tcpip channels opened through it to the
// database. The session ends, with a disconnect sent in the background, when
// the last holder of the tunnel lets go; its channels end with it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "model/connection.hpp"
#include "ssh/session_thread.hpp"

namespace sorvel::ssh {


class SshTunnel {
public:
    explicit SshTunnel(std::shared_ptr<detail::SessionThread> session) : session_(std::move(session)) {}
    detail::SessionThread& session() const { return *session_; }
    // The server, the network or a missed keepalive ended the session.
    bool closed() const { return session_->closed(); }

private:
    std::shared_ptr<detail::SessionThread> session_;
};

using SharedTunnel = std::shared_ptr<SshTunnel>;
// A confirmed channel; dropped before it is joined to a socket, it closes.
using SshChannel = detail::OpenedChannel;

inline constexpr std::chrono::seconds tunnel_deadline{20};
inline constexpr std::chrono::seconds channel_deadline{20};

// Checks the settings, then connects, checks the host key and authenticates
// with the configured method, all within the tunnel deadline.
asio::awaitable<std::expected<SharedTunnel, AppError>> open_ssh_tunnel(model::SshConfig config);

// The same without the checks and the deadline; the timing is the client's
// keepalive, fixed for the application.
asio::awaitable<std::expected<SharedTunnel, AppError>> ssh_connect_and_authenticate(model::SshConfig config,
                                                                                   detail::ClientTiming timing = {});

// A direct-tcpip channel to host:port from 127.0.0.1 port 0, within the channel deadline.
asio::awaitable<std::expected<SshChannel, AppError>> open_ssh_database_channel(SharedTunnel tunnel, std::string host,
                                                                               std::uint16_t port);

}  // namespace sorvel::ssh
