/*
 * Signs a user in with agent keys by standing between libssh and the agent.
 * authenticate_with_agent connects to the agent, lists its identities and makes a socket pair,
 * then runs one attempt per usable identity. During an attempt serve_attempt answers libssh on one
 * end of the pair while the session authenticates over the other, and whichever finishes first
 * decides how the attempt is read. The Shown value carries the offered key into serve_attempt and
 * the signing outcome back out. Agent messages on both sides share the same framing, read_message
 * and write_message.
 */
#include "ssh/agent.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/text_rules.hpp"
#include "common/utf8.hpp"
#include "ssh/ssh_files.hpp"
#include "ssh/wire.hpp"

namespace sorvel::ssh {
namespace {

using Socket = asio::local::stream_protocol::socket;

// The agent protocol's message numbers and signature flags.
constexpr std::uint8_t agent_failure = 5;
constexpr std::uint8_t request_identities = 11;
constexpr std::uint8_t identities_answer = 12;
constexpr std::uint8_t sign_request = 13;
constexpr std::uint8_t sign_response = 14;
constexpr std::uint32_t rsa_sha2_256 = 2;
constexpr std::uint32_t rsa_sha2_512 = 4;

// Ties a certificate type to its plain key type and tells subject_key_blob how many strings to
// copy.
struct CertificateKind {
    std::string_view certificate;
    std::string_view plain;
    int key_fields;  // the subject key's fields after the nonce
};
// Each count covers the strings of the public key alone: e and n for ssh-rsa, p, q, g and y for
// ssh-dss, curve name and point for ecdsa. The sk kinds carry one more, the application. A wrong
// count would yield a blob that names no real key.
constexpr std::array<CertificateKind, 8> certificate_kinds{{
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519", 1},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256", 2},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384", 2},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521", 2},
    {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa", 2},
    {"ssh-dss-cert-v01@openssh.com", "ssh-dss", 4},
    {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com", 2},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com", 3},
}};

struct Identity {
    std::string blob;
    std::string comment;
};

// What the session's libssh sees of the agent during one attempt.
struct Shown {
    std::optional<Identity> identity;
    bool sign_failed = false;
};

// Reads one frame, a big-endian length and then that many bytes: a header of 0, 0, 1, 2 announces
// 258. An error, a closed socket and a length out of range all give nothing, and the stream cannot
// be used further, as its position within a frame is lost.
asio::awaitable<std::optional<std::string>> read_message(Socket& socket) {
    asio::error_code error;
    std::array<unsigned char, 4> header{};
    co_await asio::async_read(socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | header[3];
    // The bound is checked before the body is allocated, so a peer's length cannot ask for more
    // than max_agent_message. Refusing zero lets serve_attempt read the type byte without a check.
    if (length == 0 || length > max_agent_message) co_return std::nullopt;
    std::string body(length, '\0');
    co_await asio::async_read(socket, asio::buffer(body), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    co_return body;
}

// The length prefix that put_string writes serves as the frame header. The framed copy lives in
// the coroutine until the write has finished.
asio::awaitable<bool> write_message(Socket& socket, std::string_view body) {
    std::string framed;
    put_string(framed, body);
    asio::error_code error;
    co_await asio::async_write(socket, asio::buffer(framed), asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

// Gives the full list or nothing: a wrong message type or a missing string discards the identities
// already read. An empty list is a valid answer and differs from nothing.
std::optional<std::vector<Identity>> read_identities(std::string_view answer) {
    WireReader reader(answer);
    if (reader.byte() != identities_answer) return std::nullopt;
    const auto count = reader.u32();
    if (!count) return std::nullopt;
    std::vector<Identity> identities;
    // The count comes from the agent and is not used to reserve memory; if it exceeds what the
    // message holds, the first missing string ends the loop.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto blob = reader.string();
        auto comment = reader.string();
        if (!blob || !comment) return std::nullopt;
        identities.push_back({std::string(*blob), std::string(*comment)});
    }
    return identities;
}

// The type byte, a count of 0 or 1, then the blob and comment if there is one: the same layout
// read_identities takes apart.
std::string identities_message(const std::optional<Identity>& shown) {
    std::string message(1, static_cast<char>(identities_answer));
    put_u32(message, shown ? 1 : 0);
    if (shown) {
        put_string(message, shown->blob);
        put_string(message, shown->comment);
    }
    return message;
}

// The signature algorithm the request asks for.
std::string asked_algorithm(std::string_view key_blob, std::uint32_t flags) {
    WireReader reader(key_blob);
    const auto type = reader.string().value_or("");
    // Only ssh-rsa keys leave the hash to the flags; for other types the key type itself is the
    // algorithm name.
    if (type != "ssh-rsa") return std::string(type);
    // The flags are separate bits, so a request with both set (6) resolves to SHA-512 because that
    // bit is tested first.
    if (flags & rsa_sha2_512) return "rsa-sha2-512";
    if (flags & rsa_sha2_256) return "rsa-sha2-256";
    return "ssh-rsa";
}

// The signature is a string that itself begins with an algorithm name, hence the second reader. An
// agent that ignores the flags and answers a SHA-512 request with plain ssh-rsa is caught here; a
// missing name also compares unequal.
bool signed_as_asked(std::string_view response, std::string_view algorithm) {
    WireReader reader(response);
    if (reader.byte() != sign_response) return false;
    auto signature = reader.string();
    if (!signature) return false;
    WireReader inner(*signature);
    return inner.string() == algorithm;
}

// Answers libssh's agent requests for one attempt: the identity list holds
// the one shown identity, a signing request for it goes to the agent and its
// answer back when the agent signed as asked. Ends when a socket fails.
asio::awaitable<void> serve_attempt(Socket& libssh_end, Socket& agent, Shown& shown) {
    const std::string refusal(1, static_cast<char>(agent_failure));
    while (true) {
        auto request = co_await read_message(libssh_end);
        if (!request) co_return;
        // The refusal stands unless a branch below replaces it, so unknown request types,
        // malformed requests and requests for another key still get an answer and libssh is not
        // left waiting.
        std::string reply = refusal;
        const auto type = static_cast<std::uint8_t>((*request)[0]);
        if (type == request_identities) {
            reply = identities_message(shown.identity);
        } else if (type == sign_request) {
            WireReader reader(std::string_view(*request).substr(1));
            const auto blob = reader.string();
            // Steps over the data to be signed, to reach the flags behind it.
            reader.string();
            const auto flags = reader.u32();
            // Set before the checks and cleared only once a matching signature is in hand, so a
            // refusal on any path in between reaches the caller as a signing failure and not as a
            // rejected key.
            shown.sign_failed = true;
            if (blob && flags && shown.identity && *blob == shown.identity->blob) {
                // The request is forwarded unchanged. If the agent's socket fails, returning ends
                // this side of the attempt, which the caller takes as the end of all attempts.
                if (!co_await write_message(agent, *request)) co_return;
                auto response = co_await read_message(agent);
                if (!response) co_return;
                if (signed_as_asked(*response, asked_algorithm(*blob, *flags))) {
                    reply = std::move(*response);
                    shown.sign_failed = false;
                }
            }
        }
        if (!co_await write_message(libssh_end, reply)) co_return;
    }
}

asio::awaitable<std::optional<Socket>> connect_socket(const std::string& path) {
    Socket socket(co_await asio::this_coro::executor);
    try {
        asio::local::stream_protocol::endpoint endpoint(path);
        asio::error_code error;
        co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return std::nullopt;
    } catch (const std::exception&) {
        co_return std::nullopt;  // a path too long for a socket address
    }
    co_return std::optional<Socket>(std::move(socket));
}

// Uses the configured path if there is one, else SSH_AUTH_SOCK. Failures with the variable share
// one message, while a configured path is checked step by step so that the user learns which step
// failed.
asio::awaitable<std::expected<Socket, AppError>> connect_agent(const std::optional<std::string>& configured) {
    if (!configured) {
        const char* variable = std::getenv("SSH_AUTH_SOCK");
        constexpr const char* unavailable =
            "Cannot connect to the SSH agent. Ensure SSH_AUTH_SOCK points to an active agent.";
        if (!variable || !text::is_utf8(variable)) co_return std::unexpected(app_error_from_message(unavailable));
        auto socket = co_await connect_socket(variable);
        if (!socket) co_return std::unexpected(app_error_from_message(unavailable));
        co_return std::move(*socket);
    }
    const std::string& path = *configured;
    // A NUL inside the path would end it early at c_str(), and stat would then check a different
    // path from the one entered.
    if (path.size() > max_agent_socket_path || text::is_blank(path) || path.find('\0') != std::string::npos) {
        co_return std::unexpected(app_error_from_message("Enter a valid SSH agent socket path or clear it to use SSH_AUTH_SOCK."));
    }
    auto expanded = expand_ssh_path(path);
    if (!expanded) co_return std::unexpected(std::move(expanded.error()));
    struct stat status {};
    // stat follows symbolic links, so a link that leads to a socket is accepted.
    if (::stat(expanded->c_str(), &status) != 0) co_return std::unexpected(app_error_from_message("Cannot find the selected SSH agent socket."));
    if (!S_ISSOCK(status.st_mode)) co_return std::unexpected(app_error_from_message("The selected SSH agent path must be a Unix socket."));
    auto socket = co_await connect_socket(*expanded);
    if (!socket) co_return std::unexpected(app_error_from_message("Cannot connect to the selected SSH agent socket."));
    co_return std::move(*socket);
}

}  // namespace

std::optional<std::string> subject_key_blob(std::string_view blob) {
    WireReader reader(blob);
    const auto type = reader.string();
    if (!type) return std::nullopt;
    const CertificateKind* kind = nullptr;
    for (const auto& candidate : certificate_kinds) {
        if (candidate.certificate == *type) kind = &candidate;
    }
    if (!kind) {
        // A certificate type outside the table must not pass as a plain key, so the suffix alone
        // is enough to turn it away.
        if (type->ends_with("-cert-v01@openssh.com")) return std::nullopt;
        return std::string(blob);
    }
    if (!reader.string()) return std::nullopt;  // the nonce
    std::string plain;
    put_string(plain, kind->plain);
    // For an ssh-rsa certificate this copies e and n behind the name "ssh-rsa". The certificate's
    // remaining fields are left unread.
    for (int i = 0; i < kind->key_fields; ++i) {
        const auto field = reader.string();
        if (!field) return std::nullopt;
        put_string(plain, *field);
    }
    return plain;
}

asio::awaitable<std::expected<bool, AppError>> authenticate_with_agent(detail::SessionThread& session, std::string user,
                                                                       std::optional<std::string> agent_socket_path) {
    using namespace asio::experimental::awaitable_operators;
    auto agent = co_await connect_agent(agent_socket_path);
    if (!agent) co_return std::unexpected(std::move(agent.error()));

    std::optional<std::vector<Identity>> identities;
    if (co_await write_message(*agent, std::string(1, static_cast<char>(request_identities)))) {
        if (auto answer = co_await read_message(*agent)) identities = read_identities(*answer);
    }
    if (!identities) co_return std::unexpected(app_error_from_message("Cannot read keys from the SSH agent."));

    const auto executor = co_await asio::this_coro::executor;
    // Our end stays with asio; the other is released from it as a bare descriptor for the session
    // to own.
    Socket ours(executor);
    Socket theirs(executor);
    asio::error_code paired;
    asio::local::connect_pair(ours, theirs, paired);
    if (paired) co_return std::unexpected(app_error_from_message("The SSH agent could not sign the authentication request."));
    platform::FileDescriptor libssh_end(theirs.release());

    bool errored = false;
    // The limit applies to list positions, not to offers: of 40 identities the first 32 are looked
    // at, and a skipped certificate still uses up its place.
    const std::size_t tried = std::min(identities->size(), max_agent_identities);
    for (std::size_t i = 0; i < tried; ++i) {
        const auto& identity = (*identities)[i];
        auto offered = subject_key_blob(identity.blob);
        if (!offered) continue;
        // subject_key_blob returns a plain key unchanged, so a different blob means a certificate
        // was reduced to its key.
        const bool certificate = *offered != identity.blob;
        Shown shown{Identity{std::move(*offered), certificate ? std::string() : identity.comment}, false};
        // The operator waits for one side and cancels the other. Index 0 is serve_attempt, which
        // returns only when a socket fails; index 1 is the session's result. Both use shown by
        // reference or through the socket, so it has to outlive this wait.
        auto attempt = co_await (serve_attempt(ours, *agent, shown) ||
                                 session.authenticate_agent(user, std::move(libssh_end)));
        if (attempt.index() == 0) {
            errored = true;  // the agent or libssh's end of it failed: no further attempt can sign
            break;
        }
        const auto& outcome = std::get<1>(attempt);
        if (outcome.result == detail::AuthResult::accepted) co_return true;
        // The failure is remembered but the loop goes on, since a later key may still be accepted.
        // It is reported only when none was, which keeps "could not sign" apart from "all keys
        // refused".
        if (outcome.result == detail::AuthResult::failed || shown.sign_failed) errored = true;
    }
    if (errored) co_return std::unexpected(app_error_from_message("The SSH agent could not sign the authentication request."));
    co_return false;
}

}  // namespace sorvel::ssh
