#pragma once

// The connection a client program gets: the data source's secrets filled from
// their outside sources, and the loopback relay when it is tunnelled; raced
// against the tool slot's cancel signal and a 24-hour deadline.

#include <expected>
#include <memory>

#include <asio/awaitable.hpp>

#include "common/cancel_signal.hpp"
#include "model/connection.hpp"
#include "model/app_error_form.hpp"
#include "ssh/tool_relay.hpp"

namespace sorvel::pg_tools {

struct ToolConnection {
    model::ConnectionConfig config;  // with its secrets
    ssh::ToolRelay relay;

    std::uint16_t port() const { return relay.relayed() ? relay.port() : config.port; }
};

asio::awaitable<std::expected<ToolConnection, AppError>> prepare_tool_connection(model::ConnectionConfig config,
                                                                                           std::shared_ptr<CancelSignal> cancel);

}  // namespace sorvel::pg_tools
