/*
 * Finds which user owns the other end of a local TCP connection by asking the kernel over a
 * netlink socket. The connection's two addresses are read first, then swapped into a query that
 * describes the peer's socket, and the user id is taken from the one reply. Each failure on the
 * way, from a socket that is not connected to a short reply, gives nullopt, so a caller can't tell
 * the causes apart.
 */
#include "platform/socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/file_descriptor.hpp"

namespace sorvel::platform {
namespace {

// The netlink header and the query must lie back to back, as the kernel reads them as one message.
struct Request {
    nlmsghdr header;
    inet_diag_req_v2 diag;
};

// Address and port stay in network byte order, as the query expects. An IPv4 address fills only
// the first of the four words; the rest keep the zeros of the caller's value-initialised request.
// Any family other than AF_INET is read as IPv6, so the caller checks the family first.
void copy_address(const sockaddr_storage& from, __be32 (&to)[4], __be16& port) {
    if (from.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
        std::memcpy(&to[0], &v4.sin_addr, sizeof v4.sin_addr);
        port = v4.sin_port;
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
        std::memcpy(to, &v6.sin6_addr, sizeof v6.sin6_addr);
        port = v6.sin6_port;
    }
}

}  // namespace

std::optional<uid_t> loopback_peer_owner(int socket) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || local.ss_family != peer.ss_family ||
        (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
        return std::nullopt;
    }
    platform::FileDescriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) return std::nullopt;

    // The peer's own socket: its source is our peer address, its destination our local one.
    Request request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag this asks for one socket, not a listing, which is why a single recv is
    // enough.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.diag.sdiag_family = static_cast<__u8>(peer.ss_family);
    request.diag.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so no TCP state is excluded.
    request.diag.idiag_states = ~0U;
    copy_address(peer, request.diag.id.idiag_src, request.diag.id.idiag_sport);
    copy_address(local, request.diag.id.idiag_dst, request.diag.id.idiag_dport);
    // The no-cookie value tells the kernel to match on addresses and ports alone.
    request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return std::nullopt;
    }
    alignas(nlmsghdr) std::array<char, 8192> answer{};
    const ssize_t received = ::recv(diag.get(), answer.data(), answer.size(), 0);
    if (received <= 0) return std::nullopt;
    // One answer: the socket's entry, or an error when there is no such socket.
    const auto length = static_cast<std::size_t>(received);
    if (length < sizeof(nlmsghdr)) return std::nullopt;
    const auto* message = reinterpret_cast<const nlmsghdr*>(answer.data());
    // An error reply has another message type and ends here. The length checks ensure that a whole
    // inet_diag_msg was received before it is copied out.
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len > length ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    inet_diag_msg found{};
    std::memcpy(&found, answer.data() + NLMSG_HDRLEN, sizeof found);
    return static_cast<uid_t>(found.idiag_uid);
    return std::nullopt;
}

}  // namespace sorvel::platform
