#pragma once

// The bytes between one direct-tcpip channel and the local socket joined to
// it, moved by the session's thread without waiting: what the socket sends
// goes out on the channel within the server's window, what the channel
// brings is written to the socket. Each direction has its own buffer.

#include <cstddef>
#include <functional>
#include <vector>

#include <libssh/libssh.h>

#include "platform/file_descriptor.hpp"

namespace sorvel::ssh::detail {

struct ChannelPump {
    platform::FileDescriptor local;
    std::vector<char> outgoing;  // local socket -> channel
    std::size_t outgoing_at = 0, outgoing_end = 0;
    std::vector<char> incoming;  // channel -> local socket
    std::size_t incoming_at = 0, incoming_end = 0;
    bool local_ended = false;   // the socket reached its end; the channel got EOF
    bool remote_ended = false;  // the channel reached its end; the socket's writing half is shut
    std::function<void()> on_end;
};

// Makes the socket non-blocking and without Nagle delay.
ChannelPump make_channel_pump(platform::FileDescriptor socket, std::size_t buffer_bytes, std::function<void()> on_end);

// What to wait for on the local socket before the next turn.
short pump_poll_events(const ChannelPump& pump);

struct PumpTurn {
    bool alive = true;   // false once both directions have ended, or on an error
    bool moved = false;  // some byte or end went through
};
PumpTurn pump_bytes(ssh_channel channel, ChannelPump& pump);

// libssh writes every packet as it is made (a window adjust right after data,
// for one), and with Nagle's algorithm the second small write waits for the
// peer's delayed acknowledgement: tens of milliseconds per exchange.
void send_without_delay(int socket);

bool would_block(int error);

}  // namespace sorvel::ssh::detail
