/*
 * Shuttles bytes between an SSH channel and a local socket, one non-blocking turn at a time. The
 * caller polls the socket for what pump_poll_events asks, then calls pump_bytes, which pushes each
 * direction until it would have to wait. A buffer is refilled only once it is empty, so unsent
 * bytes stay in ChannelPump between turns and keep their order.
 */
#include "ssh/channel_pump.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace sorvel::ssh::detail {

ChannelPump make_channel_pump(platform::FileDescriptor socket, std::size_t buffer_bytes, std::function<void()> on_end) {
    ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK);
    send_without_delay(socket.get());
    ChannelPump pump;
    pump.local = std::move(socket);
    pump.outgoing.resize(buffer_bytes);
    pump.incoming.resize(buffer_bytes);
    pump.on_end = std::move(on_end);
    return pump;
}

short pump_poll_events(const ChannelPump& pump) {
    short wanted = 0;
    // Input is not wanted while outgoing bytes are pending: poll would keep reporting data that
    // cannot be taken yet. Leaving it in the socket also slows the local sender to the channel's
    // pace.
    if (!pump.local_ended && pump.outgoing_at == pump.outgoing_end) wanted |= POLLIN;
    if (pump.incoming_at != pump.incoming_end) wanted |= POLLOUT;
    return wanted;
}

PumpTurn pump_bytes(ssh_channel channel, ChannelPump& pump) {
    PumpTurn turn;
    const int local = pump.local.get();
    while (!pump.remote_ended) {
        // After reading 1000 bytes and sending 600, at is 600 and end 1000, so the next pass sends
        // the other 400 before it reads again.
        if (pump.incoming_at == pump.incoming_end) {
            const int count = ssh_channel_read_nonblocking(channel, pump.incoming.data(),
                                                           static_cast<std::uint32_t>(pump.incoming.size()), 0);
            // SSH_EOF is itself negative, so it has to be tested before the general error check.
            // The buffer is empty at this point, so shutting the socket loses no bytes.
            if (count == SSH_EOF) {
                pump.remote_ended = true;
                ::shutdown(local, SHUT_WR);
                turn.moved = true;
                break;
            }
            if (count < 0) return {false, true};
            if (count == 0) break;
            pump.incoming_at = 0;
            pump.incoming_end = static_cast<std::size_t>(count);
            turn.moved = true;
        }
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
        // process.
        const ssize_t sent = ::send(local, pump.incoming.data() + pump.incoming_at,
                                    pump.incoming_end - pump.incoming_at, MSG_NOSIGNAL);
        if (sent < 0) {
            if (would_block(errno)) break;
            return {false, true};
        }
        pump.incoming_at += static_cast<std::size_t>(sent);
        turn.moved = true;
    }
    while (!pump.local_ended) {
        if (pump.outgoing_at == pump.outgoing_end) {
            const ssize_t count = ::recv(local, pump.outgoing.data(), pump.outgoing.size(), 0);
            if (count == 0) {
                pump.local_ended = true;
                // EOF goes out only after the outgoing buffer has drained, as recv is called only
                // when it is empty.
                ssh_channel_send_eof(channel);
                turn.moved = true;
                break;
            }
            if (count < 0) {
                if (would_block(errno)) break;
                return {false, true};
            }
            pump.outgoing_at = 0;
            pump.outgoing_end = static_cast<std::size_t>(count);
            turn.moved = true;
        }
        // With the server's window used up, the bytes wait in the buffer for a later turn.
        if (ssh_channel_window_size(channel) == 0) break;
        const int written = ssh_channel_write(channel, pump.outgoing.data() + pump.outgoing_at,
                                              static_cast<std::uint32_t>(pump.outgoing_end - pump.outgoing_at));
        if (written < 0) return {false, true};
        if (written == 0) break;
        pump.outgoing_at += static_cast<std::size_t>(written);
        turn.moved = true;
    }
    // One ended direction keeps the pump alive: a client may finish sending and still be owed the
    // reply.
    turn.alive = !(pump.local_ended && pump.remote_ended);
    return turn;
}

void send_without_delay(int socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // fails harmlessly on a Unix socket
}

// EINTR counts as "not now" as well: the turn stops for that direction and a later one tries
// again.
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace sorvel::ssh::detail
