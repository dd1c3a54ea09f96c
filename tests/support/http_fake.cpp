/*
 * Serves scripted HTTP replies on a loopback port from one background thread, one connection at a
 * time. The constructor listens before it starts the thread, so clients can connect as soon as it
 * returns. For each connection serve() does the TLS handshake if asked, has Connection parse one
 * request, records it under the mutex and hands both to the script. The accept loop and
 * Connection's waits also poll the stop pipe; its one byte is never read, so it stays readable and
 * ends every later wait too.
 */
#include "support/http_fake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace sorvel::testing {
namespace {

// Changes ASCII letters only, whatever the locale; header names pass through it so that
// "Content-Length" and "content-length" share one map key.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The free function is a template argument, so the deleter holds no state and each OpenSSL handle
// type gets its own unique_ptr.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using Session = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;

// The callback must return 1 on success, as the PEM_write_bio functions do.
std::string pem_of(const std::function<int(BIO*)>& write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) throw std::runtime_error("PEM encoding failed");
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied out before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension made here is still ours to free.
void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("certificate extension failed");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A self-signed certificate that is its own authority, for 127.0.0.1, ::1 and localhost.
std::pair<std::string, std::string> make_certificate() {
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert) throw std::runtime_error("key generation failed");
    // The version field counts from zero: 2 means X.509 v3, the version that may carry extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Validity starts an hour ago and ends a day ahead, so a clock slightly behind still accepts
    // the new certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Sorvel Test Server"),
                               -1, -1, 0);
    // Issuer equal to subject makes it self-issued. All fields and extensions must be in place
    // before X509_sign, since the signature covers them.
    X509_set_issuer_name(cert.get(), name);
    // The CA flag and keyCertSign let a client load this same certificate as its trusted root.
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    // url() names the host by IP address, which clients match against IP entries, not DNS ones.
    add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("signing failed");
    auto cert_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    auto key_pem = pem_of([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return {cert_pem, key_pem};
}

// One accepted connection, plain or TLS, read and written with the stop pipe watched.
class Connection final : public FakeHttpReply {
public:
    // Borrows all three handles: serve() closes the socket and frees the session. A null tls means
    // plain TCP.
    Connection(int fd, int stop_fd, SSL* tls) : fd_(fd), stop_fd_(stop_fd), tls_(tls) {}

    // Waits for the socket; false when the server stops or the wait fails.
    bool wait(short events, int timeout_ms = -1) {
        // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll could
        // block although data is ready.
        if (tls_ && (events & POLLIN) && SSL_pending(tls_) > 0) return true;
        pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout_ms);
        // A stop wins even when the socket is ready too; a timeout or a poll error also gives
        // false.
        return ready > 0 && !(fds[1].revents & POLLIN);
    }

    // Gives the byte count, 0 when the client closed in an orderly way, and -1 on failure or stop.
    // Over TLS only a close_notify counts as orderly.
    long read_some(char* buffer, std::size_t size) {
        if (!wait(POLLIN)) return -1;
        if (tls_) {
            const int got = SSL_read(tls_, buffer, static_cast<int>(size));
            return got > 0 ? got : (SSL_get_error(tls_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        return ::recv(fd_, buffer, size, 0);
    }

    // Fills the request from the stream; false when the client leaves or the server stops before
    // the head and the stated body length are in.
    bool read_request(FakeHttpRequest& request) {
        std::string data;
        char buffer[16384];
        std::size_t end = std::string::npos;
        // Searches all the data so far each time, so a blank line split between two reads is still
        // found.
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            const long got = read_some(buffer, sizeof buffer);
            if (got <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        request.head = data.substr(0, end + 4);
        std::size_t line_end = request.head.find("\r\n");
        const std::string first = request.head.substr(0, line_end);
        const auto space = first.find(' ');
        request.method = first.substr(0, space);
        // The target lies between the first and last space: in "POST /v1/x HTTP/1.1" they are at 4
        // and 10, giving 5 characters from position 5.
        request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
        // `end` is where the last header's own line break begins, so that line is still parsed and
        // the next step, to end + 2, leaves the loop.
        for (std::size_t at = line_end + 2; at < end;) {
            const std::size_t next = request.head.find("\r\n", at);
            const std::string line = request.head.substr(at, next - at);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                // A repeated header keeps its last value; lines without a colon are skipped.
                request.headers[lower(line.substr(0, colon))] = value;
            }
            at = next + 2;
        }
        // The read that completed the head may already have brought part of the body.
        request.body = data.substr(end + 4);
        const auto length = request.headers.find("content-length");
        // Without a Content-Length nothing more is awaited, and the body is whatever came with the
        // head.
        const std::size_t wanted = length == request.headers.end() ? 0 : std::stoul(length->second);
        while (request.body.size() < wanted) {
            const long got = read_some(buffer, sizeof buffer);
            if (got <= 0) return false;
            request.body.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    bool send(std::string_view bytes) override {
        // A client that hangs up mid-reply must not kill the test: OpenSSL
        // writes without MSG_NOSIGNAL, so this (server) thread blocks SIGPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // A write may take only part of the bytes, so the rest goes round again, with a fresh
        // check for a stop each time.
        while (!bytes.empty()) {
            if (!wait(POLLOUT)) return false;
            const long sent = tls_ ? SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()))
                                   : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Sleeps by polling only the stop pipe, so stopping the server cuts a long pause short; a
    // client hanging up does not.
    void pause(std::chrono::milliseconds time) override {
        pollfd stop{stop_fd_, POLLIN, 0};
        ::poll(&stop, 1, static_cast<int>(time.count()));
    }

    // Throws away whatever the client still sends; the loop ends when read_some reports a close,
    // an error or a stop.
    void hang() override {
        char buffer[4096];
        while (read_some(buffer, sizeof buffer) > 0) {
        }
    }

private:
    int fd_;
    int stop_fd_;
    SSL* tls_;
};

}  // namespace

FakeHttpServer::FakeHttpServer(Script script, bool tls) : script_(std::move(script)), tls_(tls) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at zero, so the kernel picks a free one; getsockname then writes it into
    // the address, where port_ is read from.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("listen failed");
    }
    port_ = ntohs(address.sin_port);
    if (tls_) {
        std::tie(certificate_pem_, key_pem_) = make_certificate();
        // The process id and port keep the files of servers running at the same time apart.
        certificate_file_ = std::filesystem::temp_directory_path() /
                            ("sorvel-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(port_) + ".pem");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a client is given its path.
        std::ofstream(certificate_file_) << certificate_pem_;
    }
    // Started last: the thread reads the listener, pipe and PEM members without a lock, so they
    // must be set by now.
    thread_ = std::thread([this] { serve(); });
}

// The thread must be joined before the pipe is closed, because it polls the read end until it
// finishes.
FakeHttpServer::~FakeHttpServer() {
    stop();
    if (thread_.joinable()) thread_.join();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    if (!certificate_file_.empty()) std::filesystem::remove(certificate_file_);
}

// Only the first call writes the byte, so a test may stop the server and the destructor can do so
// again. It does not wait: the thread closes the listener on its way out.
void FakeHttpServer::stop() {
    if (stopping_.exchange(true)) return;
    const char byte = 1;
    (void)!::write(stop_pipe_[1], &byte, 1);
}

// The path is appended as it stands, so it must bring its own leading slash.
std::string FakeHttpServer::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Returns a copy taken under the lock, so the caller can look through it while the server records
// more.
std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// No Content-Length is added, so the end of the connection marks the end of the body. Each extra
// header must carry its own "\r\n", since the block is inserted unchanged.
std::string FakeHttpServer::response(int status, std::string_view content_type, std::string_view body,
                                     std::string_view extra_headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    if (!content_type.empty()) text += "Content-Type: " + std::string(content_type) + "\r\n";
    text += std::string(extra_headers);
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
}

void FakeHttpServer::serve() {
    Context context;
    if (tls_) {
        context.reset(SSL_CTX_new(TLS_server_method()));
        // These BIOs read the member strings in place. The context takes its own references to the
        // certificate and key, so the local handles may go at the end of the block.
        Bio cert_bio(BIO_new_mem_buf(certificate_pem_.data(), static_cast<int>(certificate_pem_.size())));
        Bio key_bio(BIO_new_mem_buf(key_pem_.data(), static_cast<int>(key_pem_.size())));
        Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
        Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
        SSL_CTX_use_certificate(context.get(), cert.get());
        SSL_CTX_use_PrivateKey(context.get(), key.get());
    }
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) break;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before the handshake, so connections() includes clients that never send a
        // request.
        ++connections_;
        Session session;
        if (tls_) {
            session.reset(SSL_new(context.get()));
            // The session does not take over the descriptor, so each path below closes it
            // explicitly.
            SSL_set_fd(session.get(), fd);
            // A failed handshake, as when the client rejects the certificate, drops this client
            // only and records no request.
            if (SSL_accept(session.get()) != 1) {
                ::close(fd);
                continue;
            }
        }
        Connection connection(fd, stop_pipe_[0], session.get());
        FakeHttpRequest request;
        if (connection.read_request(request)) {
            {
                std::lock_guard lock(mutex_);
                // Recorded before the script runs, so a test that has its reply will find the
                // request. The lock is released first, so a hanging script does not block
                // requests().
                requests_.push_back(request);
            }
            script_(request, connection);
        }
        // Sends close_notify, which tells the client that a body ended by the close is complete.
        if (session) SSL_shutdown(session.get());
        ::close(fd);
    }
    ::close(listener_);
}

}  // namespace sorvel::testing
