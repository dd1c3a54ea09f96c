// Opening a connection: libpq gets keyword/value arrays that name every
// setting it would otherwise look up itself (files in the home folder,
// service files), the host resolved here so the lookup is bounded too, and
// the start-up polled on the runtime under one deadline.

#include <fcntl.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/deadline.hpp"
#include "postgres/ca_file.hpp"
#include "postgres/connection.hpp"
#include "postgres/connection_driver.hpp"
#include "postgres/connection_target.hpp"
#include "postgres/loopback_relay.hpp"
#include "postgres/server_errors.hpp"

namespace sorvel::postgres {
namespace {

// A path that can never name a file, for libpq's client certificate, key,
// revocation list and password file: nothing is picked up from the home folder.
constexpr const char* no_file = "/dev/null/sorvel-none";
constexpr const char* system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* application_name = "Sorvel";
// Caps the lists handed to libpq: a name that resolves to 20 addresses keeps the first 16 in the
// resolver's order. libpq tries them in turn, and all share one connect deadline.
constexpr std::size_t max_addresses = 16;

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Gives libpq's word for the mode. A value outside the enumerators falls through to "require", so
// an unexpected mode never leads to an unencrypted connection.
const char* ssl_mode(model::TlsMode mode) {
    switch (mode) {
    case model::TlsMode::disable:
        return "disable";
    case model::TlsMode::prefer:
        return "prefer";
    case model::TlsMode::require:
        return "require";
    case model::TlsMode::verifyca:
        return "verify-ca";
    case model::TlsMode::verify:
        return "verify-full";
    }
    return "require";
}

// An unset mode counts as "prefer": binding is used where the server and the TLS session support
// it, and its absence is no failure.
const char* channel_binding(std::optional<model::ChannelBindingMode> mode) {
    switch (mode.value_or(model::ChannelBindingMode::prefer)) {
    case model::ChannelBindingMode::disable:
        return "disable";
    case model::ChannelBindingMode::prefer:
        return "prefer";
    case model::ChannelBindingMode::require:
        return "require";
    }
    return "prefer";
}

// The two modes that check the server's certificate. connect_postgres gives only these a real root
// file.
bool verifies(model::TlsMode mode) { return mode == model::TlsMode::verify || mode == model::TlsMode::verifyca; }

// Owns the text of each setting. The pointer arrays for libpq point into these strings, so nothing
// may be added between building the arrays and PQconnectStartParams.
struct Settings {
    std::vector<std::pair<std::string, std::string>> pairs;
    void add(std::string key, std::string value) { pairs.emplace_back(std::move(key), std::move(value)); }
};

// Builds libpq's comma-separated list form: "db" and "db" give "db,db", and an empty vector gives
// an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ",") + part;
    return out;
}

// Waits for libpq's socket as PQconnectPoll asks. libpq may replace the socket
// between steps, so each wait watches a fresh duplicate.
asio::awaitable<asio::error_code> wait_socket(PGconn* connection, PostgresPollingStatusType status) {
    // The stream descriptor below owns and closes only this duplicate; libpq's own descriptor
    // stays open. The close-on-exec flag keeps it out of child processes.
    const int fd = ::fcntl(PQsocket(connection), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) co_return asio::error_code(errno, asio::system_category());
    asio::posix::stream_descriptor socket(co_await asio::this_coro::executor, fd);
    asio::error_code ec;
    // Any status but reading waits for writability. The caller's loop has already dealt with OK
    // and FAILED, so here that means writing.
    co_await socket.async_wait(status == PGRES_POLLING_READING ? asio::posix::stream_descriptor::wait_read
                                                               : asio::posix::stream_descriptor::wait_write,
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// Replaces libpq's default receiver, which prints to standard error. The driver installs its own
// receiver once the connection is up.
void drop_notice(void*, const PGresult*) {}

// Joins libpq's freshly connected socket to the relay's far end: the listener
// takes that socket only, then closes.
asio::awaitable<std::expected<void, AppError>> join_relay(PGconn* connection, RelayListener& listener, RelayEnd& end) {
    // The local port of libpq's socket is the peer port the listener sees, which tells this
    // connection from any other local process that connects. It is known even while a non-blocking
    // connect is in progress, since connect binds the socket.
    const auto port = socket_local_port(PQsocket(connection));
    if (!port) co_return std::unexpected(client_error(client_failure::connect, "The relay socket has no local port."));
    auto accepted = co_await listener.accept_peer(*port);
    if (!accepted) co_return std::unexpected(client_error(client_failure::connect, accepted.error()));
    end.join(std::move(*accepted));
    co_return std::expected<void, AppError>();
}

// Picks the route (relay, Unix socket or resolved addresses), builds the settings, polls the
// start-up to its end and hands the connection to a driver. The parameters are values, so the
// coroutine's frame owns them across its waits.
asio::awaitable<std::expected<SharedConnection, AppError>> open_connection(model::ConnectionConfig config,
                                                                          std::unique_ptr<RelayEnd> relay_end,
                                                                          std::string root_cert) {
    const auto executor = co_await asio::this_coro::executor;
    const std::string host = trim_text(config.host);
    // libpq reads a host with a leading slash as the directory of a Unix-domain socket.
    // connect_postgres applies the same test before it refuses TLS modes.
    const bool unix_socket = host.starts_with('/');
    Settings settings;
    std::optional<RelayListener> listener;
    if (relay_end) {
        auto opened = RelayListener::open(executor);
        if (!opened) co_return std::unexpected(client_error(client_failure::connect, opened.error()));
        listener.emplace(std::move(*opened));
        settings.add("host", host);
        // hostaddr decides where libpq connects, so it looks nothing up; host serves the
        // certificate check. The port is the listener's, not the configured one.
        settings.add("hostaddr", "127.0.0.1");
        settings.add("port", std::to_string(listener->port()));
    } else if (unix_socket) {
        // libpq splits host at commas, so "/run/a,/run/b" would name two servers instead of one
        // directory.
        if (host.find(',') != std::string::npos) {
            co_return std::unexpected(client_error(client_failure::connect, "The socket directory names several hosts."));
        }
        settings.add("host", host);
        settings.add("port", std::to_string(config.port));
    } else {
        asio::ip::tcp::resolver resolver(executor);
        asio::error_code ec;
        auto found = co_await resolver.async_resolve(host, std::to_string(config.port),
                                                     asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return std::unexpected(client_error(client_failure::connect, ec.message()));
        std::vector<std::string> hosts;
        std::vector<std::string> addresses;
        for (const auto& entry : found) {
            if (addresses.size() == max_addresses) break;
            // The name is repeated once per address because libpq refuses host and hostaddr lists
            // of different lengths. Three addresses give "db,db,db" beside the three addresses;
            // the single port below applies to all of them.
            hosts.push_back(host);
            addresses.push_back(entry.endpoint().address().to_string());
        }
        if (addresses.empty()) co_return std::unexpected(client_error(client_failure::connect, "No address found."));
        settings.add("host", joined(hosts));
        settings.add("hostaddr", joined(addresses));
        settings.add("port", std::to_string(config.port));
    }
    settings.add("user", trim_text(config.user));
    settings.add("dbname", trim_text(config.database));
    settings.add("password", config.password);
    settings.add("passfile", no_file);
    settings.add("application_name", application_name);
    settings.add("client_encoding", "UTF8");
    // PQconnectPoll ignores this setting. The bound that counts on this path is with_deadline in
    // connect_postgres.
    settings.add("connect_timeout", std::to_string(connect_deadline.count()));
    settings.add("sslmode", ssl_mode(config.tls));
    settings.add("sslrootcert", root_cert);
    settings.add("sslcert", no_file);
    settings.add("sslkey", no_file);
    settings.add("sslcrl", no_file);
    settings.add("sslcrldir", no_file);
    settings.add("sslsni", "1");
    settings.add("ssl_min_protocol_version", "TLSv1.2");
    settings.add("channel_binding", channel_binding(config.channel_binding));
    // A libpq built with GSSAPI would otherwise try GSS encryption first whenever it finds cached
    // credentials.
    settings.add("gssencmode", "disable");
    settings.add("target_session_attrs", "any");
    settings.add("keepalives", "1");
    // In seconds: two idle hours before the first keepalive probe. Unix-domain sockets ignore it.
    settings.add("keepalives_idle", "7200");

    // These arrays borrow from settings.pairs, which must stay unchanged until
    // PQconnectStartParams returns; libpq keeps its own copies after that.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : settings.pairs) {
        keys.push_back(key.c_str());
        values.push_back(value.c_str());
    }
    // libpq reads the keywords up to a null pointer, so without this entry it would run past the
    // end.
    keys.push_back(nullptr);
    values.push_back(nullptr);

    // The final 0 turns off the expansion of dbname: a database called "host=other" is taken as a
    // name, not as a connection string that overrides the settings above. The smart pointer closes
    // the connection on every early return.
    Connection connection(PQconnectStartParams(keys.data(), values.data(), 0), PQfinish);
    if (!connection) co_return std::unexpected(client_error(client_failure::connect, "out of memory"));
    PQsetNoticeReceiver(connection.get(), &drop_notice, nullptr);
    // Verbose texts carry the SQLSTATE of a start-up failure, which has no result to read it from.
    PQsetErrorVerbosity(connection.get(), PQERRORS_VERBOSE);
    // A bad setting shows at once as CONNECTION_BAD. Otherwise libpq's protocol is to act as if
    // the last poll had asked for writing, so the loop waits before its first PQconnectPoll.
    PostgresPollingStatusType status =
        PQstatus(connection.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    // The join comes before the polling loop: the kernel can complete the loopback connect alone,
    // but until the far end has the socket nobody answers the start-up bytes and the loop would
    // wait until the deadline.
    if (listener && status != PGRES_POLLING_FAILED) {
        auto joined = co_await join_relay(connection.get(), *listener, *relay_end);
        if (!joined) co_return std::unexpected(std::move(joined.error()));
    }
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED) {
            co_return std::unexpected(app_error_from_connection_text(PQerrorMessage(connection.get()), true));
        }
        // Waiting comes before each poll, since PQconnectPoll expects its socket to be ready and
        // repeated calls without a wait would spin.
        const auto ec = co_await wait_socket(connection.get(), status);
        if (ec) {
            co_return std::unexpected(client_error(client_failure::connect, ec.message()));
        }
        status = PQconnectPoll(connection.get());
    }
    // From here the driver owns the PGconn and calls PQfinish itself. It must be held by a
    // shared_ptr before start, which uses shared_from_this.
    auto driver = std::make_shared<detail::Driver>(executor, connection.release());
    driver->start();
    co_return std::make_shared<DatabaseConnection>(std::move(driver));
}

// Chooses the text by route and mode: through a relay every mode but disable, even prefer, gives
// the TLS sentence.
std::string_view timeout_sentence(const model::ConnectionConfig& config, bool relayed) {
    if (!relayed) return "The PostgreSQL connection timed out.";
    if (config.tls == model::TlsMode::disable) return "The PostgreSQL connection through SSH timed out.";
    return "The PostgreSQL TLS connection through SSH timed out.";
}

}  // namespace

// Runs in order: the tunnel's far end, the trust files, then open_connection under the connect
// deadline. Failures of the first two return before libpq is involved.
asio::awaitable<std::expected<SharedConnection, AppError>> connect_postgres(model::ConnectionConfig config,
                                                                           LoopbackRelay relay) {
    // Through a tunnel the far end opens first, within its own deadline.
    std::unique_ptr<RelayEnd> relay_end;
    // An empty function, the default argument, means a direct connection.
    if (relay) {
        auto opened = co_await relay();
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        relay_end = std::move(*opened);
    }
    // Trust: the data source's CA file alone when it names one, else the
    // system bundle; modes that do not verify never get a root file, since
    // libpq would then verify anyway.
    std::string root_cert = no_file;
    // Declared at this level so that it lives until open_connection has ended: libpq opens the
    // file by its path during the handshake, not when the setting is made.
    std::optional<PrivateCaFile> private_ca;
    if (config.tls != model::TlsMode::disable) {
        // A path of blanks only counts as no path, so a verifying mode then uses the system
        // bundle.
        const std::string ca_path = config.ssl_root_cert ? trim_text(*config.ssl_root_cert) : std::string();
        if (!ca_path.empty()) {
            // The named file is read in every mode but disable, so an unreadable one fails the
            // connection even under prefer or require, where its content goes unused.
            auto pem = read_ca_certificates(ca_path);
            if (!pem) co_return std::unexpected(std::move(pem.error()));
            if (verifies(config.tls)) {
                auto written = PrivateCaFile::write(*pem);
                if (!written) co_return std::unexpected(std::move(written.error()));
                private_ca.emplace(std::move(*written));
                root_cert = private_ca->path().string();
            }
        } else if (verifies(config.tls)) {
            root_cert = system_ca_bundle;
        }
        // A relayed connection reaches libpq over TCP whatever its host looks like, so it is
        // exempt. Without a relay, prefer passes because libpq falls back to plain text, while
        // require, verifyca and verify end here.
        const bool unix_socket = !relay_end && trim_text(config.host).starts_with('/');
        if (unix_socket && config.tls != model::TlsMode::prefer) {
            // PostgreSQL offers no TLS on Unix-domain sockets: a mode that demands it fails as a declined TLS request.
            co_return std::unexpected(
                client_error(client_failure::tls, "The server does not offer TLS on a Unix-domain socket."));
        }
    }
    // Noted before relay_end is moved away, after which the pointer would be null in both cases.
    const bool relayed = relay_end != nullptr;
    // Two layers come back: an empty outer result means that the deadline passed, and the inner
    // one carries open_connection's own success or failure, passed on unchanged.
    auto opened = co_await with_deadline(open_connection(config, std::move(relay_end), root_cert), connect_deadline);
    if (!opened) co_return std::unexpected(app_error_from_message(std::string(timeout_sentence(config, relayed))));
    co_return std::move(*opened);
}

}  // namespace sorvel::postgres
