#pragma once

// A loopback HTTP/1.1 server for tests of clients whose real servers are out
// of reach (cloud AI, update servers): it records each request and answers
// with a scripted sequence of raw bytes, pauses and hangs, over plain TCP or
// TLS with a certificate made for 127.0.0.1 and localhost at start.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvel::testing {

struct FakeHttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string head;                            // the request line and headers as received
    std::string body;
};

// What a script writes back on one connection.
class FakeHttpReply {
public:
    virtual ~FakeHttpReply() = default;
    virtual bool send(std::string_view bytes) = 0;  // false: the client went away
    virtual void pause(std::chrono::milliseconds time) = 0;
    // Waits until the client closes the connection or the server stops.
    virtual void hang() = 0;
};

class FakeHttpServer {
public:
    using Script = std::function<void(const FakeHttpRequest&, FakeHttpReply&)>;

    explicit FakeHttpServer(Script script, bool tls = false);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;
    // The PEM certificate to trust (TLS only).
    const std::filesystem::path& certificate_file() const { return certificate_file_; }
    std::vector<FakeHttpRequest> requests() const;
    int connections() const { return connections_.load(); }
    // Makes the server stop accepting: later clients cannot connect.
    void stop();

    // A whole response with a status and headers, then the body as given.
    static std::string response(int status, std::string_view content_type, std::string_view body,
                                std::string_view extra_headers = {});

private:
    void serve();

    Script script_;
    bool tls_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::filesystem::path certificate_file_;
    std::string certificate_pem_;
    std::string key_pem_;
    mutable std::mutex mutex_;
    std::vector<FakeHttpRequest> requests_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace sorvel::testing
