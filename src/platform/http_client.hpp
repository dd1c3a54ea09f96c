#pragma once

// One HTTP exchange on libcurl, read as it arrives: the response head is
// handed over before any body byte, then the body chunk by chunk. A waker
// ends the exchange at once from any thread. Never verbose: request headers
// (an Authorization value among them) are not written anywhere.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvel::platform {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds connect_limit{10000};
    std::chrono::milliseconds total_limit{120000};
    bool follow_redirects = false;  // when true, only to https and at most 5 times
    bool https_only = false;        // refuse a plain http address from the start
    std::string ca_file;            // empty: the system's trusted authorities
};

struct HttpResponseHead {
    long status = 0;
    std::optional<std::string> content_type;      // the first Content-Type header
    std::optional<std::uint64_t> content_length;  // announced size
};

enum class HttpFailure {
    client,       // the client could not be set up
    unreachable,  // no response head: resolution, connection, TLS, a time limit
    broken,       // the body ended early: a transport error or the total limit
    stopped,      // a handler answered false
    woken,        // the waker ended it
};

// Ends a running exchange from any thread; safe before and after it runs.
class HttpWaker {
public:
    void wake();
    bool woken() const { return state_->woken.load(std::memory_order_acquire); }

    struct State {
        std::mutex mutex;
        void* running = nullptr;  // the exchange's multi handle while it runs
        std::atomic<bool> woken{false};
    };
    State& state() { return *state_; }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct HttpHandlers {
    std::function<bool(const HttpResponseHead&)> on_head;  // false: stop, the body is not read
    std::function<bool(std::string_view chunk)> on_chunk;  // false: stop
};

// Runs the exchange on the calling thread until it ends.
std::expected<HttpResponseHead, HttpFailure> http_exchange(const HttpRequest& request, const HttpHandlers& handlers,
                                                           HttpWaker& waker);

}  // namespace sorvel::platform
