/*
 * Accepts loopback connections and joins each admitted one to its own SSH channel. open_tool_relay
 * opens the tunnel, binds the listener, fills the shared RelayState and only then starts the
 * accept loop on the strand; the loop spawns one coroutine per admitted connection. These
 * coroutines share ownership of the state, so it can outlive the ToolRelay handle. A cleared
 * tunnel marks a stopped relay, and both coroutines test for it.
 */
#include "ssh/tool_relay.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/text_rules.hpp"
#include "platform/socket_owner.hpp"
#include "ssh/tunnel.hpp"

namespace sorvel::ssh {

struct RelayState {
    explicit RelayState(asio::any_io_executor executor)
        : strand(asio::make_strand(executor)), acceptor(strand) {}

    asio::strand<asio::any_io_executor> strand;
    asio::ip::tcp::acceptor acceptor;
    int listening = -1;  // the acceptor's descriptor, to stop it from any thread
    std::string host;
    std::uint16_t port = 0;
    // Shared with the session's thread, which counts a joined connection's end
    // (it must not hold the rest, whose executor may be gone by then).
    std::shared_ptr<std::atomic<std::size_t>> connections = std::make_shared<std::atomic<std::size_t>>(0);

    std::mutex mutex;
    SharedTunnel tunnel;  // none once stopped

    // Returns a copy, so the caller keeps the session alive after the lock is released, even if
    // stop() clears the member.
    SharedTunnel current_tunnel() {
        std::lock_guard lock(mutex);
        return tunnel;
    }
};

namespace {


asio::awaitable<void> relay_connection(std::shared_ptr<RelayState> state, SharedTunnel tunnel,
                                       asio::ip::tcp::socket local) {
    auto channel = co_await open_ssh_database_channel(std::move(tunnel), state->host, state->port);
    // Opening the channel takes time, so the tunnel is looked at again: a relay stopped meanwhile
    // joins no new connection.
    if (!channel || !state->current_tunnel()) {
        // The program sees its connection closed and says so in its own words.
        --*state->connections;
        co_return;
    }
    asio::error_code ignored;
    // The descriptor leaves Asio here and passes to the FileDescriptor given to join; from then on
    // the callback gives the slot back, not this coroutine.
    const int descriptor = local.release(ignored);
    channel->join(platform::FileDescriptor(descriptor), relay_buffer_bytes,
                  [connections = state->connections] { --*connections; });
}

asio::awaitable<void> relay_accept_loop(std::shared_ptr<RelayState> state) {
    const auto executor = co_await asio::this_coro::executor;
    while (true) {
        asio::ip::tcp::socket local(executor);
        asio::error_code error;
        co_await state->acceptor.async_accept(local, asio::redirect_error(asio::use_awaitable, error));
        if (error) break;
        // Another user's process must not borrow the tunnel.
        const auto owner = platform::loopback_peer_owner(local.native_handle());
        // A peer whose owner cannot be found is dropped like a foreign one: continue destroys the
        // socket, which closes it.
        if (!owner || *owner != ::geteuid()) continue;
        // Only this loop adds to the count, so the test and the increment below need not be one
        // atomic step. With eight open, a ninth is closed at once.
        if (state->connections->load() >= max_relay_connections) continue;
        auto tunnel = state->current_tunnel();
        if (!tunnel) break;
        // Counted before the spawn, so a connection still opening its channel takes up a slot too.
        ++*state->connections;
        asio::co_spawn(executor, relay_connection(state, std::move(tunnel), std::move(local)), asio::detached);
    }
    asio::error_code ignored;
    state->acceptor.close(ignored);
    std::lock_guard lock(state->mutex);
    state->tunnel.reset();
}

}  // namespace

ToolRelay& ToolRelay::operator=(ToolRelay&& other) noexcept {
    if (this != &other) {
        // Moving the pointer alone would leave the old accept loop running on its own reference to
        // the state.
        stop();
        port_ = other.port_;
        state_ = std::move(other.state_);
    }
    return *this;
}

ToolRelay::~ToolRelay() { stop(); }

void ToolRelay::stop() {
    // Null in a default, moved-from or untunnelled relay.
    if (!state_) return;
    // The port stops accepting now; the loop then ends on its failed accept.
    ::shutdown(state_->listening, SHUT_RDWR);
    {
        std::lock_guard lock(state_->mutex);
        state_->tunnel.reset();
    }
    state_.reset();
}

asio::awaitable<std::expected<ToolRelay, AppError>> open_tool_relay(model::ConnectionConfig config) {
    if (!config.ssh || !config.ssh->enabled) co_return ToolRelay(config.port, nullptr);
    auto tunnel = co_await open_ssh_tunnel(*config.ssh);
    if (!tunnel) co_return std::unexpected(std::move(tunnel.error()));

    auto state = std::make_shared<RelayState>(co_await asio::this_coro::executor);
    asio::error_code error;
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    state->acceptor.open(loopback.protocol(), error);
    if (!error) state->acceptor.bind(loopback, error);
    if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) co_return std::unexpected(app_error_from_message("Cannot open the local SSH export tunnel."));
    // Port 0 let the system choose, so the real number is known only after the bind.
    const auto bound = state->acceptor.local_endpoint(error);
    if (error) co_return std::unexpected(app_error_from_message("Cannot read the SSH export port."));

    // host, port and listening are read later without the lock, so they are set before the loop is
    // spawned.
    state->listening = state->acceptor.native_handle();
    state->host = std::string(text::trim(config.host));
    state->port = config.port;
    state->tunnel = std::move(*tunnel);
    asio::co_spawn(state->strand, relay_accept_loop(state), asio::detached);
    co_return ToolRelay(bound.port(), std::move(state));
}

}  // namespace sorvel::ssh
