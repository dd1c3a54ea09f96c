/*
 * Runs one chat turn against the configured cloud endpoint and returns the full answer text or one
 * sentence to show. run_cloud_turn settles the key, model and URL on the coroutine, packs the
 * request into a shared StreamJob and hands it to the blocking pool, where stream_chat_completion
 * runs the HTTP exchange and feeds the event stream. A Watch pairs the cancel signal with the
 * settings revision the turn started under. Both halves poll it between steps, and a wake callback
 * interrupts a blocked exchange.
 */
#include "ai/cloud/cloud_turn.hpp"

#include <memory>
#include <optional>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ai/cloud/event_stream.hpp"
#include "common/text_rules.hpp"
#include "platform/http_client.hpp"
#include "secret_sources/credential_sources.hpp"

namespace sorvel::ai {
namespace {

// The two reasons to stop early. revision is the number copied with the settings, so a turn
// started at 7 is stale once the feed reads 8.
struct Watch {
    std::shared_ptr<CancelSignal> cancel;
    std::shared_ptr<RevisionFeed> feed;
    std::uint64_t revision = 0;

    bool cancelled() const { return cancel->raised(); }
    bool changed() const { return feed->current() != revision; }
};

// Resumes once the request is cancelled or the settings change. The channel
// may be written from any thread; the waiters may outlive this wait.
asio::awaitable<void> interrupted(const Watch& watch) {
    using Bell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    // Room for one ring keeps a signal that fires before the receive below; a second ring finds
    // the channel full and is dropped, as one is enough. The callbacks share ownership, so a late
    // ring still finds the channel alive.
    auto bell = std::make_shared<Bell>(co_await asio::this_coro::executor, 1);
    auto ring = [bell] { bell->try_send(asio::error_code{}, true); };
    watch.cancel->on_raise(ring);
    auto subscription = RevisionFeed::subscribe(watch.feed, ring);
    // Checked only after both callbacks are registered: checking first would miss a cancel or save
    // landing between the check and the registration.
    if (watch.cancelled() || watch.changed()) co_return;
    asio::error_code ignored;
    co_await bell->async_receive(asio::redirect_error(asio::use_awaitable, ignored));
}

bool printable_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

// Null means the status is a success; 404 and 500 both end at the general rejection.
const char* status_failure(long status) {
    if (status >= 200 && status <= 299) return nullptr;
    if (status == 401 || status == 403) return server_rejected_authorization;
    if (status == 429) return server_rate_limited;
    if (status >= 300 && status <= 399) return server_redirected;
    return server_rejected_request;
}

struct StreamJob {
    platform::HttpRequest request;
    Watch watch;
    DeltaTarget target;
    platform::HttpWaker waker;
};

// On the blocking pool: the exchange and the event stream, to the answer or a sentence.
std::expected<std::string, std::string> stream_chat_completion(StreamJob& job) {
    const Watch& watch = job.watch;
    // A cancel or save may arrive while the work waits for a pool thread; this ends the turn
    // before the exchange starts.
    if (watch.cancelled()) return std::unexpected(operation_canceled);
    if (watch.changed()) return std::unexpected(provider_settings_changed);

    EventStream stream;
    std::size_t streamed = 0;
    std::optional<std::string> failure;
    bool finished = false;
    platform::HttpHandlers handlers{
        .on_head =
            [&](const platform::HttpResponseHead& head) {
                if (const char* refused = status_failure(head.status)) {
                    failure = refused;
                    return false;
                }
                const auto& type = head.content_type;
                // A missing type is refused, while parameters may follow it, as in
                // "text/event-stream; charset=utf-8".
                if (!type || !printable_ascii(*type) || !type->starts_with("text/event-stream")) {
                    failure = not_event_stream;
                    return false;
                }
                return true;
            },
        .on_chunk =
            [&](std::string_view chunk) {
                // The order matters: a canceled or outdated turn takes in no more text, and a
                // parse failure is recorded before done is considered. Returning false below stops
                // the exchange; failure or finished tells why.
                if (watch.cancelled()) failure = operation_canceled;
                else if (watch.changed()) failure = provider_settings_changed;
                else if (auto fed = feed_event_stream(stream, chunk); !fed) failure = fed.error();
                else if (stream.done) finished = true;
                // One delta per received chunk, not per fragment: each carries the whole answer,
                // so a stream of tiny events would otherwise send the window quadratic bytes.
                if (!failure && stream.answer.size() != streamed && !watch.changed()) {
                    // Remembers the length already shown, so a chunk holding only part of a line
                    // sends nothing. The chunk that sets finished still sends its text.
                    streamed = stream.answer.size();
                    emit_phase_delta(job.target, stream.answer);
                }
                return !failure && !finished;
            },
    };
    auto exchange = platform::http_exchange(job.request, handlers, job.waker);
    if (!exchange) {
        switch (exchange.error()) {
        case platform::HttpFailure::client:
            return std::unexpected(http_client_failed);
        case platform::HttpFailure::unreachable:
            return std::unexpected(server_unreachable);
        case platform::HttpFailure::broken:
            return std::unexpected(connection_ended);
        case platform::HttpFailure::woken:
            return std::unexpected(watch.cancelled() ? generation_canceled : provider_settings_changed);
        // A handler returned false. Without a failure the stream had simply reached its end, so
        // this goes on to the final checks as a success.
        case platform::HttpFailure::stopped:
            if (failure) return std::unexpected(*failure);
            break;  // the stream said it was done
        }
    }
    if (watch.cancelled()) return std::unexpected(operation_canceled);
    if (watch.changed()) return std::unexpected(provider_settings_changed);
    auto answer = finish_event_stream(stream);
    // Checked again so that a cancel or save at the last moment still wins over a complete answer.
    if (watch.cancelled()) return std::unexpected(operation_canceled);
    if (watch.changed()) return std::unexpected(provider_settings_changed);
    return answer;
}

}  // namespace

std::string chat_completions_body(std::string_view endpoint, const std::string& model, const CloudTurn& turn) {
    nlohmann::json messages = nlohmann::json::array();
    messages.push_back({{"content", turn.system_prompt}, {"role", "system"}});
    for (const auto& message : turn.conversation) messages.push_back(chat_message_to_json(message));
    messages.push_back({{"content", turn.prompt}, {"role", "user"}});
    const unsigned tokens = turn.inline_completion ? inline_turn_max_tokens : chat_turn_max_tokens;
    // The default server's host takes the newer name of the token limit.
    const bool default_host = url_host(endpoint) == default_cloud_host();
    nlohmann::json body = nlohmann::json::object();
    // One of the two names is sent, with 96 for an inline completion or 4096 for chat.
    body[default_host ? "max_completion_tokens" : "max_tokens"] = tokens;
    body["messages"] = std::move(messages);
    body["model"] = model;
    body["stream"] = true;
    return body.dump();
}

asio::awaitable<std::expected<std::string, std::string>> run_cloud_turn(command::Runtime& runtime,
                                                                        CloudTurnSettings settings, CloudTurn turn) {
    auto job = std::make_shared<StreamJob>();
    job->watch = Watch{turn.target.cancel, settings.feed, settings.revision};
    if (job->watch.cancelled()) co_return std::unexpected(operation_canceled);
    if (job->watch.changed()) co_return std::unexpected(provider_settings_changed);

    std::optional<std::string> key = settings.session_api_key;
    if (settings.config.secret_source) {
        using namespace asio::experimental::awaitable_operators;
        auto resolving = secret_sources::resolve_secret_source(*settings.config.secret_source);
        // The first to end decides: index 0 is the resolved key, index 1 an interruption. Without
        // the race, a slow credential source would hold a canceled turn open.
        auto raced = co_await (std::move(resolving) || interrupted(job->watch));
        if (raced.index() == 1) {
            co_return std::unexpected(job->watch.cancelled() ? generation_canceled : provider_settings_changed);
        }
        auto& resolved = std::get<0>(raced);
        // A named source takes the place of the session key; when it fails the turn ends rather
        // than falling back to that key.
        if (!resolved) co_return std::unexpected(credential_source_failed);
        key = std::move(*resolved);
    }
    const auto& config = settings.config;
    const std::string& model =
        turn.inline_completion && !text::is_blank(config.inline_model) ? config.inline_model : config.model;
    auto endpoint = chat_completions_url(config.base_url);
    if (!endpoint) co_return std::unexpected(endpoint.error());
    if (job->watch.cancelled()) co_return std::unexpected(operation_canceled);

    auto& request = job->request;
    request.method = "POST";
    request.url = *endpoint;
    request.headers.emplace_back("Content-Type", "application/json");
    if (key) request.headers.emplace_back("Authorization", "Bearer " + *key);
    request.body = chat_completions_body(*endpoint, model, turn);
    request.connect_limit = cloud_connect_limit;
    request.total_limit = turn.inline_completion ? inline_turn_time_limit : chat_turn_time_limit;
    // A 3xx status then reaches status_failure, and the key is not carried on to another address.
    request.follow_redirects = false;
    job->target = std::move(turn.target);

    // The job owns the watch, which shares the cancel signal that holds this callback, so a shared
    // pointer here would form a cycle. A wake after the job is gone finds nothing to lock and does
    // nothing.
    std::weak_ptr<StreamJob> waking = job;
    auto wake = [waking] {
        if (auto alive = waking.lock()) alive->waker.wake();
    };
    job->watch.cancel->on_raise(wake);
    auto subscription = RevisionFeed::subscribe(job->watch.feed, wake);
    // The captured pointer keeps the request, watch and waker alive for as long as the pool work
    // exists.
    auto work = [job] { return stream_chat_completion(*job); };
    co_return co_await command::run_blocking(runtime, std::move(work));
}

}  // namespace sorvel::ai
