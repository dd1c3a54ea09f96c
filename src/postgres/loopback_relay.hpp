#pragma once

// The loopback end of one tunnelled connection. libpq cannot use a caller's
// stream, so it connects to a listener on 127.0.0.1 at a port the system
// picks, and the accepted socket is joined to the tunnel. Any local process
// could connect to that port: only libpq's own socket is accepted (its local
// port is known), any other connection is closed unread, and the listener
// closes as soon as libpq's socket is in.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/file_descriptor.hpp"

namespace sorvel::postgres {

class RelayListener {
public:
    static std::expected<RelayListener, std::string> open(const asio::any_io_executor& executor);

    std::uint16_t port() const { return port_; }
    // Accepts until the peer is 127.0.0.1 at `peer_port`, then stops listening.
    asio::awaitable<std::expected<platform::FileDescriptor, std::string>> accept_peer(std::uint16_t peer_port);

private:
    explicit RelayListener(asio::ip::tcp::acceptor acceptor, std::uint16_t port)
        : acceptor_(std::move(acceptor)), port_(port) {}
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
};

// The local port of a connected TCP socket.
std::optional<std::uint16_t> socket_local_port(int socket);

}  // namespace sorvel::postgres
