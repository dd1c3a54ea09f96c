/*
 * Prepares the connection for a client program in two steps and races them against cancellation.
 * The secrets are resolved first because the relay is opened from the completed configuration; a
 * failure in either step ends the preparation with that step's own error, and success hands both
 * results over together in one ToolConnection.
 */
#include "pg_tools/tool_connection.hpp"

#include "pg_tools/tool_runner.hpp"
#include "secret_sources/credential_sources.hpp"

namespace sorvel::pg_tools {
namespace {

asio::awaitable<std::expected<ToolConnection, AppError>> connect_tool(model::ConnectionConfig config) {
    auto resolved = co_await secret_sources::resolve_credential_sources(std::move(config));
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto relay = co_await ssh::open_tool_relay(*resolved);
    if (!relay) co_return std::unexpected(std::move(relay.error()));
    co_return ToolConnection{std::move(*resolved), std::move(*relay)};
}

}  // namespace

asio::awaitable<std::expected<ToolConnection, AppError>> prepare_tool_connection(model::ConnectionConfig config,
                                                                                 std::shared_ptr<CancelSignal> cancel) {
    co_return co_await race_preparation(connect_tool(std::move(config)), std::move(cancel));
}

}  // namespace sorvel::pg_tools
