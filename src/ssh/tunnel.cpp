/*
 * Builds an SSH session in a fixed order and hands it out as a shared tunnel: resolve and connect
 * with Asio, give the socket to a SessionThread, shake hands, check the host key, authenticate.
 * Authentication starts only after the host key was accepted. A failed step returns its error at
 * once, and the local session handle goes with it. Reading known_hosts and loading the private key
 * go through the session's run_here. Channels are opened later through the finished tunnel, each
 * under its own deadline.
 */
#include "ssh/tunnel.hpp"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/deadline.hpp"
#include "common/text_rules.hpp"
#include "ssh/agent.hpp"
#include "ssh/host_keys.hpp"
#include "ssh/private_key.hpp"

namespace sorvel::ssh {
namespace {

constexpr std::string_view auth_failed_code = "SSH_AUTH_FAILED";

// In this file only a refusal gets this code; timeouts and transport errors keep what
// app_error_from_message or app_error_from_ssh gave them.
AppError rejected() {
    AppError error = app_error_from_message("SSH authentication was rejected. Check the selected username and credentials.");
    error.code = std::string(auth_failed_code);
    return error;
}

// Blank fields count as empty because they are trimmed first. An embedded NUL is refused since a C
// string would end there: "db", NUL, "x" would be taken as "db".
bool valid_target(const model::SshConfig& config) {
    const auto host = text::trim(config.host);
    const auto user = text::trim(config.user);
    return !host.empty() && !user.empty() && config.port != 0 && host.find('\0') == std::string_view::npos &&
           user.find('\0') == std::string_view::npos;
}

// Resolves and tries each address in order; the connected socket's descriptor.
asio::awaitable<std::expected<platform::FileDescriptor, AppError>> connect_tcp(const std::string& host,
                                                                               std::uint16_t port) {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    asio::error_code error;
    // redirect_error stores a failure in error instead of throwing, so it can be returned as an
    // AppError.
    auto found = co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(app_error_from_ssh(error.message()));
    asio::ip::tcp::socket socket(executor);
    co_await asio::async_connect(socket, found, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(app_error_from_ssh(error.message()));
    // release takes the descriptor out of the Asio socket, which would otherwise close it on
    // return; FileDescriptor owns it from here.
    const int descriptor = socket.release(error);
    if (error) co_return std::unexpected(app_error_from_ssh(error.message()));
    co_return platform::FileDescriptor(descriptor);
}

asio::awaitable<std::expected<detail::AuthOutcome, AppError>> authenticate_with_key(detail::SessionThread& session,
                                                                                    std::string user,
                                                                                    const model::SshConfig& config) {
    if (!config.private_key || config.private_key->empty()) {
        co_return std::unexpected(app_error_from_message("Choose the SSH private key file."));
    }
    // The lambda holds copies of the path and passphrase, so it reads nothing of the caller's
    // config when it runs.
    auto load = [path = *config.private_key, passphrase = config.passphrase] { return load_private_key(path, passphrase); };
    auto loaded = co_await session.run_here(std::move(load));
    // There are two layers: loaded is empty when the work gave no result, *loaded holds the error
    // of the load itself, and **loaded is the key.
    if (!loaded) co_return std::unexpected(app_error_from_message("Cannot load the SSH private key."));
    if (!*loaded) co_return std::unexpected(std::move(loaded->error()));
    co_return co_await session.authenticate_key(std::move(user), std::move(**loaded));
}

// The server's key is trusted only when pinned or listed; known_hosts is read
// on every attempt, also with a pin, for its revocations.
asio::awaitable<std::expected<void, AppError>> verify_ssh_host_key(detail::SessionThread& session,
                                                                   const HostCheck& check,
                                                                   const PresentedKey& presented) {
    auto read = [configured = check.known_hosts_path] { return read_known_hosts(configured); };
    auto text = co_await session.run_here(std::move(read));
    if (!text) co_return std::unexpected(app_error_from_message("Cannot read SSH known_hosts."));
    if (!*text) co_return std::unexpected(std::move(text->error()));
    // A known_hosts that reads as nothing is passed on as empty text, so check_host_key still
    // decides, for instance by a pin.
    co_return check_host_key(check, presented, (*text)->value_or(std::string()));
}

}  // namespace

asio::awaitable<std::expected<SharedTunnel, AppError>> open_ssh_tunnel(model::SshConfig config) {
    if (!valid_target(config)) co_return std::unexpected(app_error_from_message("Enter a valid SSH host, port, and username."));
    // An empty outcome means that the deadline passed; otherwise it holds the tunnel or the error
    // of the step that failed.
    auto outcome = co_await with_deadline(ssh_connect_and_authenticate(std::move(config)), tunnel_deadline);
    if (!outcome) co_return std::unexpected(app_error_from_message("The SSH connection or authentication timed out."));
    co_return std::move(*outcome);
}

asio::awaitable<std::expected<SharedTunnel, AppError>> ssh_connect_and_authenticate(model::SshConfig config,
                                                                                   detail::ClientTiming timing) {
    // The connection below uses the host and port of this check, so the address dialled and the
    // one whose key is checked cannot differ.
    const HostCheck check = host_check_for(config);
    const std::string user(text::trim(config.user));
    auto socket = co_await connect_tcp(check.host, check.port);
    if (!socket) co_return std::unexpected(std::move(socket.error()));
    // Dropping this handle on any failure below ends the session (with a
    // disconnect once the handshake was done).
    auto session = detail::SessionThread::start(std::move(*socket), timing);

    auto shaken = co_await session->handshake();
    // A missing host key is the sign of a failed handshake, and shaken.error then holds the
    // reason.
    if (!shaken.host_key) co_return std::unexpected(app_error_from_ssh(shaken.error));
    PresentedKey presented{std::move(shaken.host_key), {}};
    auto trusted = co_await verify_ssh_host_key(*session, check, presented);
    if (!trusted) co_return std::unexpected(std::move(trusted.error()));

    detail::AuthOutcome outcome;
    // Key and agent can fail before the server gives a verdict, as when no key file is chosen;
    // such an error returns directly and is not reported as a refusal.
    switch (config.auth) {
        case model::SshAuthMethod::password:
            outcome = co_await session->authenticate_password(user, config.password);
            break;
        case model::SshAuthMethod::key: {
            auto keyed = co_await authenticate_with_key(*session, user, config);
            if (!keyed) co_return std::unexpected(std::move(keyed.error()));
            outcome = std::move(*keyed);
            break;
        }
        case model::SshAuthMethod::agent: {
            auto agent = co_await authenticate_with_agent(*session, user, config.agent_socket_path);
            if (!agent) co_return std::unexpected(std::move(agent.error()));
            // A false from the agent helper becomes refused, so it ends in the same rejection
            // error as a wrong password.
            outcome.result = *agent ? detail::AuthResult::accepted : detail::AuthResult::refused;
            break;
        }
    }
    switch (outcome.result) {
        case detail::AuthResult::accepted:
            // The tunnel takes over the session handle, which lets the session outlive this
            // coroutine.
            co_return std::make_shared<SshTunnel>(std::move(session));
        case detail::AuthResult::refused:
            co_return std::unexpected(rejected());
        // Leaves the switch for the return below, which passes on the outcome's own error text.
        case detail::AuthResult::failed:
            break;
    }
    co_return std::unexpected(app_error_from_ssh(outcome.error));
}

asio::awaitable<std::expected<SshChannel, AppError>> open_ssh_database_channel(SharedTunnel tunnel, std::string host,
                                                                               std::uint16_t port) {
    // A null tunnel and an ended session give the same error, before any wait starts.
    if (!tunnel || tunnel->closed()) co_return std::unexpected(app_error_from_ssh("The SSH session closed."));
    // tunnel is a by-value parameter, so this coroutine keeps the session alive while it waits,
    // even if the other holders let go.
    auto opened = co_await with_deadline(tunnel->session().open_channel(std::move(host), port), channel_deadline);
    if (!opened) co_return std::unexpected(app_error_from_message("Opening the SSH database channel timed out."));
    if (!opened->channel) co_return std::unexpected(app_error_from_ssh(opened->error));
    co_return std::move(opened->channel);
}

}  // namespace sorvel::ssh
