#pragma once

// Who is at the other end of a loopback TCP connection: the user that owns the
// peer's socket, looked up in the kernel's socket table (sock_diag), since TCP
// carries no credentials of its own.

#include <sys/types.h>

#include <optional>

namespace sorvel::platform {

// The owner of the socket connected to `socket` (a connected IPv4 or IPv6 TCP
// socket on this machine), or nothing when it cannot be found.
std::optional<uid_t> loopback_peer_owner(int socket);

}  // namespace sorvel::platform
