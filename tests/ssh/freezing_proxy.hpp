/*
 * Listens on a loopback port and opens a connection to the target port for each client it accepts.
 * One thread accepts, and one thread per pair copies bytes in both directions. The copying threads
 * share the frozen flag, so freeze() silences all connections together, and nothing thaws them
 * again. The destructor ends and joins the threads before it closes the sockets.
 */
#pragma once

// A loopback TCP relay in front of a real server that can stop passing bytes
// on while keeping its connections open: a server that falls silent, or one
// that accepts and never answers when frozen from the start.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvel::testing {

class FreezingProxy {
public:
    FreezingProxy(std::uint16_t target_port, bool frozen) : target_(target_port), frozen_(frozen) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so bind picks a free one and getsockname reads it back. Since
        // listen comes before the thread starts, a client can connect to port() as soon as the
        // constructor returns.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        threads_.emplace_back([this] { accept_loop(); });
    }
    ~FreezingProxy() {
        // The flag alone would not wake a thread blocked in accept4. Shutting the listener down
        // makes that call fail on Linux, so the join can finish.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        threads_.front().join();  // no connection is added after this
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        // Index 0 is the accepting thread, joined above. The sockets are closed only after these
        // joins, or a copying thread could poll a descriptor number that has been reused.
        for (std::size_t i = 1; i < threads_.size(); ++i) threads_[i].join();
        for (int fd : sockets_) ::close(fd);
        ::close(listener_);
    }
    FreezingProxy(const FreezingProxy&) = delete;
    FreezingProxy& operator=(const FreezingProxy&) = delete;

    std::uint16_t port() const { return port_; }
    void freeze() { frozen_ = true; }
    // Connections accepted so far whose peer has closed its end.
    int closed_by_client() const { return closed_by_client_; }

private:
    void accept_loop() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(target_);
            ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
            std::lock_guard lock(mutex_);
            sockets_.push_back(client);
            sockets_.push_back(server);
            threads_.emplace_back([this, client, server] { copy(client, server); });
        }
    }
    void copy(int client, int server) {
        std::vector<char> buffer(65536);
        pollfd watched[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!stopping_) {
            watched[1].events = frozen_ ? 0 : POLLIN;  // a frozen server's bytes stay unread
            // The 100 ms limit lets an idle thread notice freeze() and stopping_ without any
            // traffic.
            if (::poll(watched, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t count = ::recv(watched[i].fd, buffer.data(), buffer.size(), 0);
                if (count <= 0) {
                    // Index 0 is the client. Its side is still read while frozen, so a client that
                    // gives up on a silent server is counted.
                    if (i == 0) ++closed_by_client_;
                    ::shutdown(watched[1 - i].fd, SHUT_WR);
                    return;
                }
                // Bytes read while frozen are dropped, not kept for later. MSG_NOSIGNAL turns a
                // write to a closed peer into an error, where SIGPIPE would end the test program.
                if (!frozen_) ::send(watched[1 - i].fd, buffer.data(), static_cast<std::size_t>(count), MSG_NOSIGNAL);
            }
        }
    }

    std::uint16_t target_;
    std::atomic<bool> frozen_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> closed_by_client_{0};
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
};

}  // namespace sorvel::testing
