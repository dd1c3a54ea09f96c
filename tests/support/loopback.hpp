#pragma once

// A TCP connection to a port on 127.0.0.1, for tests of local listeners.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/file_descriptor.hpp"

namespace sorvel::testing {

// Nothing (an empty descriptor) when the port refuses the connection.
inline platform::FileDescriptor connect_loopback(std::uint16_t port) {
    platform::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
}

}  // namespace sorvel::testing
