#pragma once

// The local inference engine: a catalogue model run in process with
// llama.cpp on the CPU. One request at a time prepares and generates under
// the runtime lock; the loaded model stays cached between requests and is
// freed after two idle minutes; a file is hashed in full before its first
// use in a given state.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel_signal.hpp"
#include "local_model/catalog.hpp"
#include "local_model/storage.hpp"

struct llama_model;

namespace sorvel::local_model {

inline constexpr std::size_t context_tokens = 8192;
inline constexpr std::size_t batch_tokens = 128;
inline constexpr int engine_threads = 4;
inline constexpr std::size_t prompt_token_limit = 6144;
inline constexpr std::size_t inline_prompt_token_limit = 4096;
inline constexpr std::size_t output_token_limit = 1536;
inline constexpr std::chrono::seconds request_time_limit{180};
inline constexpr std::chrono::seconds inline_time_limit{12};
inline constexpr std::chrono::milliseconds delta_interval{45};
inline constexpr std::chrono::milliseconds lock_poll_interval{10};
inline constexpr std::chrono::seconds unloader_interval{30};
inline constexpr std::chrono::seconds idle_unload_after{120};

struct LocalMessage {
    enum class Role { user, assistant };
    Role role = Role::user;
    std::string content;
};

// Called with the whole answer so far (at most every 45 ms, and once at the end).
using DeltaSink = std::function<void(const std::string& text)>;

// One request's inputs as the two entry points shape them.
struct LocalRequest {
    std::filesystem::path model_path;
    std::string system;
    std::vector<LocalMessage> conversation;
    std::string user;
    std::size_t max_tokens = output_token_limit;
    bool inline_completion = false;
    bool cancel_aborts_loading = false;
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<CancelSignal> cancel;
    DeltaSink on_delta;  // empty: nothing is streamed
};

// The engine's process-wide state. The catalogue names the files it may load.
class LocalRuntime {
public:
    explicit LocalRuntime(ModelCatalog catalog);
    ~LocalRuntime();
    LocalRuntime(const LocalRuntime&) = delete;
    LocalRuntime& operator=(const LocalRuntime&) = delete;

    const ModelCatalog& catalog() const { return catalog_; }

    std::expected<std::string, std::string> run(const LocalRequest& request);

    // Drops the cached model and the verified identities; a preparation in
    // progress gives up, a running generation is waited for.
    void release_model_cache();

    // What tests and benchmarks observe.
    std::uint64_t loads() const { return loads_.load(); }
    std::uint64_t verifications() const { return verifications_.load(); }
    bool model_loaded();

private:
    struct CachedModel;
    std::expected<std::string, std::string> run_locked(const LocalRequest& request, std::uint64_t epoch);
    void unload_idle();
    void start_unloader();

    ModelCatalog catalog_;
    std::mutex runtime_lock_;
    bool poisoned_ = false;
    std::unique_ptr<CachedModel> cached_;
    std::mutex verified_lock_;
    std::deque<ModelIdentity> verified_;
    std::atomic<std::uint64_t> epoch_{0};
    std::atomic<std::uint64_t> loads_{0};
    std::atomic<std::uint64_t> verifications_{0};

    std::once_flag unloader_started_;
    std::mutex stop_lock_;
    std::condition_variable stop_changed_;
    bool stopping_ = false;
    std::thread unloader_;
};

// The query builder's entry point: waits for the whole answer.
std::expected<std::string, std::string> generate_local_text(LocalRuntime& runtime, const std::filesystem::path& model_path,
                                                            std::shared_ptr<CancelSignal> cancel,
                                                            std::chrono::steady_clock::time_point started,
                                                            const std::string& system, const std::string& user);

// Chat phases and inline completion: streams the growing answer to `on_delta`.
std::expected<std::string, std::string> run_local_generation(
    LocalRuntime& runtime, const std::filesystem::path& model_path, const std::string& system_prompt,
    const std::string& prompt, const std::vector<LocalMessage>& conversation, std::size_t max_tokens,
    bool inline_completion, std::chrono::steady_clock::time_point started, std::shared_ptr<CancelSignal> cancel,
    DeltaSink on_delta);

namespace detail {
// The templated prompt's tokens: the template's own text with its special
// tokens parsed, every message's content as plain text.
std::expected<std::vector<std::int32_t>, std::string> chat_prompt_tokens(const llama_model* model,
                                                                         const std::string& system,
                                                                         const std::vector<LocalMessage>& conversation,
                                                                         const std::string& user);
}  // namespace detail

}  // namespace sorvel::local_model
