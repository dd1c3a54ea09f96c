#pragma once

// A relay whose far end is a plain TCP connection to the server, copied by a
// thread of its own: what a tunnel does for connect_postgres, without SSH.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "postgres/connection.hpp"
#include "postgres/loopback_relay.hpp"

namespace sorvel::testing {

class DirectRelayEnd final : public postgres::RelayEnd {
public:
    DirectRelayEnd(std::uint16_t server_port, std::shared_ptr<std::atomic<int>> joined_port)
        : server_port_(server_port), joined_port_(std::move(joined_port)) {}

    void join(platform::FileDescriptor socket) override {
        if (joined_port_) *joined_port_ = postgres::socket_local_port(socket.get()).value_or(0);
        platform::FileDescriptor server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server_port_);
        if (::connect(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        std::thread([local = std::move(socket), remote = std::move(server)] {
            std::array<char, 16384> buffer{};
            pollfd watched[2] = {{local.get(), POLLIN, 0}, {remote.get(), POLLIN, 0}};
            while (::poll(watched, 2, -1) > 0) {
                for (int i = 0; i < 2; ++i) {
                    if (!watched[i].revents) continue;
                    const ssize_t count = ::recv(watched[i].fd, buffer.data(), buffer.size(), 0);
                    if (count <= 0) return;
                    ::send(watched[1 - i].fd, buffer.data(), static_cast<std::size_t>(count), MSG_NOSIGNAL);
                }
            }
        }).detach();
    }

private:
    std::uint16_t server_port_;
    std::shared_ptr<std::atomic<int>> joined_port_;
};

// The relay for connect_postgres; `joined_port`, when given, receives the relay's loopback port.
inline postgres::LoopbackRelay direct_relay(std::uint16_t server_port,
                                            std::shared_ptr<std::atomic<int>> joined_port = nullptr) {
    return [server_port, joined_port]() -> asio::awaitable<std::expected<std::unique_ptr<postgres::RelayEnd>, AppError>> {
        co_return std::make_unique<DirectRelayEnd>(server_port, joined_port);
    };
}

}  // namespace sorvel::testing
