/*
 * Runs one HTTP transfer by driving a libcurl easy handle through a multi handle on the calling
 * thread. libcurl's header and body callbacks reach an Exchange on that thread's stack, which
 * gathers the head, passes it to the handlers once and remembers a refusal. HttpWaker::wake() sets
 * a flag that the loop reads each round, and interrupts the wait through the multi handle
 * published in the shared state under its mutex. After the loop, the flags and libcurl's result
 * are turned into one answer.
 */
#include "platform/http_client.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>

namespace sorvel::platform {
namespace {

// How long one wait for the socket lasts before the waker is looked at again.
constexpr int poll_interval_ms = 1000;
constexpr long max_redirects = 10;

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The end also loses CR and LF, because libcurl hands over header lines with their line ending.
std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Only the letters of `line` are folded, so `name` must be given in lower case. The size test
// keeps the look at the colon in range.
bool header_named(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char a = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
        if (a != name[i]) return false;
    }
    return true;
}

struct Exchange {
    const HttpHandlers& handlers;
    CURL* easy = nullptr;
    bool following = false;  // redirects are followed: their heads are not the response
    HttpResponseHead head;
    bool head_sent = false;
    bool stopped = false;

    // The head goes out once, when the final response's header block ends.
    size_t header(std::string_view line) {
        // A status line opens a new header block, after an interim 100 or a redirect for example,
        // so fields of the block before it are dropped.
        if (line.starts_with("HTTP/")) {
            head = {};
            return line.size();
        }
        if (header_named(line, "content-type")) {
            // 13 is the length of "content-type:"; the 15 below is that of "content-length:".
            if (!head.content_type) head.content_type = std::string(trim_ascii(line.substr(13)));
        } else if (header_named(line, "content-length")) {
            const auto value = trim_ascii(line.substr(15));
            std::uint64_t length = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            // The whole value must be one number that fits: "12, 12" stops at the comma and leaves
            // the length unset, as does an overflow.
            if (error == std::errc() && end == value.data() + value.size()) head.content_length = length;
        } else if (trim_ascii(line).empty()) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
            if (following && head.status >= 300 && head.status < 400) return line.size();
            // Interim 1xx blocks pass without a head. Returning 0 for a non-empty line makes
            // libcurl abort the transfer.
            if (head.status >= 200 || head.status == 0) return send_head() ? line.size() : 0;
        }
        return line.size();
    }

    // head_sent is set before the handler runs, so on_head is called at most once; later calls
    // only repeat whether the exchange may go on. A missing handler counts as consent.
    bool send_head() {
        if (head_sent) return !stopped;
        head_sent = true;
        if (handlers.on_head && !handlers.on_head(head)) stopped = true;
        return !stopped;
    }

    size_t body(std::string_view chunk) {
        // Covers a body whose head was held back in header(), such as a 3xx that libcurl did not
        // follow.
        if (!send_head()) return 0;
        if (handlers.on_chunk && !handlers.on_chunk(chunk)) {
            stopped = true;
            return 0;
        }
        return chunk.size();
    }
};

size_t on_header(char* data, size_t size, size_t count, void* exchange) {
    return static_cast<Exchange*>(exchange)->header(std::string_view(data, size * count));
}

size_t on_body(char* data, size_t size, size_t count, void* exchange) {
    return static_cast<Exchange*>(exchange)->body(std::string_view(data, size * count));
}

}  // namespace

// The lock keeps http_exchange from withdrawing and freeing the multi handle during the wakeup
// call. The flag is set first, so the loop finds it once the poll returns.
void HttpWaker::wake() {
    std::lock_guard lock(state_->mutex);
    state_->woken.store(true, std::memory_order_release);
    if (state_->running) curl_multi_wakeup(static_cast<CURLM*>(state_->running));
}

std::expected<HttpResponseHead, HttpFailure> http_exchange(const HttpRequest& request, const HttpHandlers& handlers,
                                                           HttpWaker& waker) {
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!easy || !multi) return std::unexpected(HttpFailure::client);
    Exchange exchange{handlers, easy.get(), request.follow_redirects, {}, false, false};

    std::unique_ptr<curl_slist, ListFree> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // On failure append returns null and leaves the old list alone, still owned by `headers`.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return std::unexpected(HttpFailure::client);
        (void)headers.release();
        // Append returns the same first node for a list that is not empty, so without the release
        // above, reset would free the list it is about to hold.
        headers.reset(grown);
    }
    CURL* e = easy.get();
    // The chain ends at the first option refused. libcurl does not copy the header list, so
    // `headers` has to outlive the transfer; NOSIGNAL keeps its timeouts from using signals in a
    // threaded process.
    bool ok = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count())) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count())) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_MAXREDIRS, max_redirects) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
    if (ok && request.method == "POST") {
        // The explicit size lets a body with NUL bytes go out whole. libcurl keeps only the
        // pointer, so request.body must stay unchanged until the transfer ends.
        ok = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str()) == CURLE_OK;
    } else if (ok && request.method != "GET") {
        ok = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
    // SSL_CERT_FILE is the standard way to point OpenSSL programs at another trust store.
    const char* bundle = std::getenv("SSL_CERT_FILE");
    const std::string ca_file = !request.ca_file.empty() ? request.ca_file : (bundle && *bundle ? bundle : "");
    if (ok && !ca_file.empty()) ok = curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK;
    if (!ok || curl_multi_add_handle(multi.get(), e) != CURLM_OK) return std::unexpected(HttpFailure::client);

    auto& state = waker.state();
    {
        // Published before the first look at the flag: a wake before this is seen there, a later
        // one also interrupts the poll.
        std::lock_guard lock(state.mutex);
        state.running = multi.get();
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool woken = false;
    while (!finished) {
        // The flag is not cleared here, so a waker that was woken earlier ends the exchange before
        // any transfer work.
        if (waker.woken()) {
            woken = true;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // The result is copied out at once, since a message is valid only until the next libcurl
        // call on the handle.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;
        if (curl_multi_poll(multi.get(), nullptr, 0, poll_interval_ms, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    {
        // Withdrawn under the lock before `multi` is freed on return, so wake() cannot reach a
        // dead handle.
        std::lock_guard lock(state.mutex);
        state.running = nullptr;
    }
    curl_multi_remove_handle(multi.get(), e);

    // The order matters: a wake leaves `result` at CURLE_OK, and a handler's refusal shows up in
    // libcurl as a write error that would otherwise read as broken.
    if (woken) return std::unexpected(HttpFailure::woken);
    if (exchange.stopped) return std::unexpected(HttpFailure::stopped);
    if (result != CURLE_OK) {
        return std::unexpected(exchange.head_sent ? HttpFailure::broken : HttpFailure::unreachable);
    }
    // A 3xx that was not followed and had no body gets its head delivered here.
    if (!exchange.send_head()) return std::unexpected(HttpFailure::stopped);
    return exchange.head;
}

}  // namespace sorvel::platform
