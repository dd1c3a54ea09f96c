#pragma once

// A relay whose far end is a plain TCP connection to the server, copied by a
// thread of its own: what a tunnel does for connect_postgres, without SSH; it
// can count the client's round trips.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "postgres/connection.hpp"
#include "postgres/loopback_relay.hpp"

namespace sorvel::testing {

class DirectRelayEnd final : public postgres::RelayEnd {
public:
    DirectRelayEnd(std::uint16_t server_port, std::shared_ptr<std::atomic<int>> joined_port,
                   std::shared_ptr<std::atomic<int>> round_trips)
        : server_port_(server_port), joined_port_(std::move(joined_port)), round_trips_(std::move(round_trips)) {}

    void join(platform::FileDescriptor socket) override {
        if (joined_port_) *joined_port_ = postgres::socket_local_port(socket.get()).value_or(0);
        platform::FileDescriptor server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server_port_);
        if (::connect(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        std::thread([local = std::move(socket), remote = std::move(server), trips = round_trips_] {
            std::array<char, 16384> buffer{};
            pollfd watched[2] = {{local.get(), POLLIN, 0}, {remote.get(), POLLIN, 0}};
            bool answered = false;  // the client has been sent an answer since it last wrote
            auto pass = [&](int from) {
                const ssize_t count = ::recv(watched[from].fd, buffer.data(), buffer.size(), 0);
                if (count <= 0) return false;
                if (trips && from == 0 && std::exchange(answered, false)) ++*trips;
                if (from == 1) answered = true;
                return ::send(watched[1 - from].fd, buffer.data(), static_cast<std::size_t>(count), MSG_NOSIGNAL) == count;
            };
            while (::poll(watched, 2, -1) > 0) {
                if (watched[0].revents && !pass(0)) return;
                if (!watched[1].revents) continue;
                if (trips) {
                    // Counting: what the client wrote before it could have seen this answer goes first, so a
                    // client that sends its requests in one go counts once.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    pollfd client{local.get(), POLLIN, 0};
                    while (::poll(&client, 1, 0) > 0) {
                        if (!pass(0)) return;
                    }
                }
                if (!pass(1)) return;
            }
        }).detach();
    }

private:
    std::uint16_t server_port_;
    std::shared_ptr<std::atomic<int>> joined_port_;
    std::shared_ptr<std::atomic<int>> round_trips_;
};

// The relay for connect_postgres; `joined_port`, when given, receives the relay's loopback port, and
// `round_trips` counts the times the client wrote again after an answer reached it.
inline postgres::LoopbackRelay direct_relay(std::uint16_t server_port,
                                            std::shared_ptr<std::atomic<int>> joined_port = nullptr,
                                            std::shared_ptr<std::atomic<int>> round_trips = nullptr) {
    return [server_port, joined_port,
            round_trips]() -> asio::awaitable<std::expected<std::unique_ptr<postgres::RelayEnd>, AppError>> {
        co_return std::make_unique<DirectRelayEnd>(server_port, joined_port, round_trips);
    };
}

}  // namespace sorvel::testing
