#include "postgres/loopback_relay.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace sorvel::postgres {

std::expected<RelayListener, std::string> RelayListener::open(const asio::any_io_executor& executor) {
    asio::ip::tcp::acceptor acceptor(executor);
    // Port 0 lets the system choose, so the real port is known only after the bind and is read
    // back from the acceptor below.
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    asio::error_code error;
    acceptor.open(loopback.protocol(), error);
    // Each step runs only if the ones before it succeeded, so the error returned is that of the
    // first failure.
    if (!error) acceptor.bind(loopback, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected(error.message());
    const auto bound = acceptor.local_endpoint(error);
    if (error) return std::unexpected(error.message());
    return RelayListener(std::move(acceptor), bound.port());
}

asio::awaitable<std::expected<platform::FileDescriptor, std::string>> RelayListener::accept_peer(
    std::uint16_t peer_port) {
    while (true) {
        asio::ip::tcp::socket peer(acceptor_.get_executor());
        asio::error_code error;
        co_await acceptor_.async_accept(peer, asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return std::unexpected(error.message());
        const auto remote = peer.remote_endpoint(error);
        // Going round again destroys the socket and so closes it. A peer that has already gone,
        // leaving no remote address to read, is skipped the same way, whereas a failed accept ends
        // the wait.
        if (error || remote.address() != asio::ip::address_v4::loopback() || remote.port() != peer_port) continue;
        acceptor_.close(error);
        // Releasing detaches the descriptor from the socket object, whose destructor would
        // otherwise close it on return.
        const int descriptor = peer.release(error);
        if (error) co_return std::unexpected(error.message());
        co_return platform::FileDescriptor(descriptor);
    }
}

std::optional<std::uint16_t> socket_local_port(int socket) {
    // This type has room for an address of either family; the port inside is in network byte
    // order, hence the ntohs calls.
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return std::nullopt;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    return std::nullopt;
}

}  // namespace sorvel::postgres
