#pragma once

// The loopback relay of the PostgreSQL client programs, which know nothing of
// SSH: a listener on 127.0.0.1 at a port the system picks, each accepted
// connection forwarded through the data source's SSH session to its database
// host and port. Only connections from this user's processes are forwarded,
// at most eight at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include <asio/awaitable.hpp>

#include "model/app_error_form.hpp"
#include "model/connection.hpp"

namespace sorvel::ssh {

inline constexpr std::size_t max_relay_connections = 8;
inline constexpr std::size_t relay_buffer_bytes = 8192;

struct RelayState;

// The port to give the program, and the running relay when the data source is
// tunnelled. Dropping it stops the relay: the port closes, every forwarded
// connection ends and the SSH session with them.
class ToolRelay {
public:
    ToolRelay() = default;
    ToolRelay(std::uint16_t port, std::shared_ptr<RelayState> state) : port_(port), state_(std::move(state)) {}
    ToolRelay(ToolRelay&&) noexcept = default;
    ToolRelay& operator=(ToolRelay&& other) noexcept;
    ~ToolRelay();

    std::uint16_t port() const { return port_; }
    // False for a data source without an enabled tunnel: the program then uses its own port and no "hostaddr".
    bool relayed() const { return state_ != nullptr; }

private:
    void stop();
    std::uint16_t port_ = 0;
    std::shared_ptr<RelayState> state_;
};

asio::awaitable<std::expected<ToolRelay, AppError>> open_tool_relay(model::ConnectionConfig config);

}  // namespace sorvel::ssh
