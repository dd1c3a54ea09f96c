/*
 * Runs a local GGUF model through llama.cpp and returns its greedy answer as text. run waits for
 * the runtime lock and hands over to run_locked, which loads and verifies the model if it is not
 * cached, turns the messages into prompt tokens, decodes them in batches and then generates one
 * token at a time. The model, its context and its worker threads stay cached between requests
 * until an idle check, a release, a changed file or an exception drops them. An epoch counter lets
 * release_model_cache stop a preparation that is under way. Cancellation and time limits are
 * polled between steps.
 */
#include "local_model/engine.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <exception>

#include <ggml-cpu.h>
#include <llama.h>

#include "common/utf8.hpp"
#include "local_model/verify.hpp"
#include "platform/random.hpp"

namespace sorvel::local_model {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* runtime_not_started = "The local model runtime could not start.";
constexpr const char* runtime_unavailable = "The local model runtime is unavailable.";
constexpr const char* preparation_canceled = "Model preparation canceled.";
constexpr const char* verification_cache_unavailable = "The model verification cache is unavailable.";
constexpr const char* model_not_loaded =
    "The model could not load. Close other memory-heavy apps or try the compact model.";
constexpr const char* model_changed = "The model changed while loading. Try again.";
constexpr const char* model_missing = "The model could not load.";
constexpr const char* template_unavailable = "The model chat template is unavailable.";
constexpr const char* unsupported_characters = "The request contains unsupported characters.";
constexpr const char* not_formatted = "The model request could not be formatted.";
constexpr const char* context_exceeded =
    "The selected schema and SQL exceed the model context. Select fewer tables or shorten the request.";
constexpr const char* no_context_memory = "There is not enough memory for the model context.";
constexpr const char* input_not_prepared = "The model input could not be prepared.";
constexpr const char* not_processed = "The local model could not process this request.";
constexpr const char* output_limit = "The model reached its output limit. Ask for a smaller response and try again.";
constexpr const char* output_not_prepared = "The model output could not be prepared.";
constexpr const char* not_finished = "The local model could not finish generating SQL.";
constexpr const char* invalid_text = "The model returned invalid text.";

// Installed as the log callback, so that the library's log output goes nowhere.
void discard_log(ggml_log_level, const char*, void*) {}

// ggml's CPU code uses the instructions it was compiled for; on a processor
// without them the program would stop at the first one.
bool processor_runs_ggml() {
#if defined(__x86_64__)
    // Pairs what ggml was built with against what this processor offers. A row fails only if the
    // feature was built in and is absent: AVX2 built in on a processor without it gives false ||
    // false. Features that were not built in do not matter.
    const struct {
        int (*built)();
        bool present;
    } features[] = {
        {ggml_cpu_has_avx, __builtin_cpu_supports("avx") != 0},
        {ggml_cpu_has_avx2, __builtin_cpu_supports("avx2") != 0},
        {ggml_cpu_has_fma, __builtin_cpu_supports("fma") != 0},
        {ggml_cpu_has_f16c, __builtin_cpu_supports("f16c") != 0},
        {ggml_cpu_has_bmi2, __builtin_cpu_supports("bmi2") != 0},
        {ggml_cpu_has_avx512, __builtin_cpu_supports("avx512f") != 0},
        {ggml_cpu_has_avx512_vbmi, __builtin_cpu_supports("avx512vbmi") != 0},
        {ggml_cpu_has_avx512_vnni, __builtin_cpu_supports("avx512vnni") != 0},
    };
    return std::all_of(std::begin(features), std::end(features),
                       [](const auto& feature) { return !feature.built() || feature.present; });
#else
    // On other architectures no check is made.
    return true;
#endif
}

// The backend starts once per process; its outcome is kept.
bool backend_started() {
    static std::once_flag once;
    static bool started = false;
    // A refusal by the processor check is final too, because the flag counts as done once the
    // lambda returns. Exceptions are caught inside it, since one that escaped would leave the flag
    // unset and the next call would try again.
    std::call_once(once, [] {
        if (!processor_runs_ggml()) return;
        try {
            llama_backend_init();
            llama_log_set(discard_log, nullptr);
            started = true;
        } catch (...) {
            started = false;
        }
    });
    return started;
}

struct ModelFree {
    void operator()(llama_model* model) const { llama_model_free(model); }
};
struct ContextFree {
    void operator()(llama_context* context) const { llama_free(context); }
};
// The index of the first highest value, as std::max_element finds it (a NaN
// in front wins; later NaNs are passed over), in independent lanes the
// compiler can keep in vector registers: one pass over the vocabulary for every
// generated token.
std::size_t first_highest(const float* values, std::size_t count) {
    constexpr std::size_t lanes = 16;
    // Short inputs gain nothing from lanes, and a NaN in front must win as std::max_element lets
    // it; the lanes below would pass over it.
    if (count < lanes || std::isnan(values[0])) {
        return static_cast<std::size_t>(std::max_element(values, values + count) - values);
    }
    float highest[lanes];
    // Starting from minus infinity lets any larger number take the lane, while a NaN fails the
    // comparison and leaves it as it was.
    std::fill(std::begin(highest), std::end(highest), -std::numeric_limits<float>::infinity());
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            highest[lane] = values[i + lane] > highest[lane] ? values[i + lane] : highest[lane];
        }
    }
    float best = highest[0];
    for (std::size_t lane = 1; lane < lanes; ++lane) best = highest[lane] > best ? highest[lane] : best;
    // The values that do not fill a whole block: with 35 values the blocks cover 0 to 31, and this
    // loop takes 32 to 34.
    for (; i < count; ++i) best = values[i] > best ? values[i] : best;
    // The lanes lose the position, so a second search finds it; searching from the front settles
    // ties for the lowest index.
    return static_cast<std::size_t>(std::find(values, values + count, best) - values);
}

// Greedy choice read straight from the logits: the first token of the highest
// logit, as a greedy sampler picks it, without copying the whole vocabulary
// into a candidate list for every generated token.
std::optional<llama_token> greedy_token(llama_context* context, const llama_vocab* vocab) {
    // Index -1 means the last output row, so this must follow a decode whose final token asked for
    // logits.
    const float* logits = llama_get_logits_ith(context, -1);
    const std::int32_t count = llama_vocab_n_tokens(vocab);
    if (!logits || count <= 0) return std::nullopt;
    const std::size_t chosen = first_highest(logits, static_cast<std::size_t>(count));
    if (chosen >= static_cast<std::size_t>(count)) return std::nullopt;
    return static_cast<llama_token>(chosen);
}
struct ThreadpoolFree {
    void operator()(ggml_threadpool* pool) const { ggml_threadpool_free(pool); }
};
using ModelHandle = std::unique_ptr<llama_model, ModelFree>;

// Owns a llama_batch in which every token belongs to the single sequence 0. Copying is deleted
// because two owners would free the same arrays.
class Batch {
public:
    explicit Batch(std::int32_t capacity) : batch_(llama_batch_init(capacity, 0, 1)), capacity_(capacity) {}
    ~Batch() { llama_batch_free(batch_); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Only the count is reset; add overwrites the old entries.
    void clear() { batch_.n_tokens = 0; }
    // Refuses a token when the batch is full or its arrays were not allocated, so callers must
    // check the result. `logits` asks the decode for an output row at this token, which
    // greedy_token needs.
    bool add(llama_token token, llama_pos position, bool logits) {
        if (batch_.n_tokens >= capacity_ || !batch_.token) return false;
        const auto i = batch_.n_tokens;
        batch_.token[i] = token;
        batch_.pos[i] = position;
        batch_.n_seq_id[i] = 1;
        batch_.seq_id[i][0] = 0;
        batch_.logits[i] = logits ? 1 : 0;
        ++batch_.n_tokens;
        return true;
    }
    llama_batch& get() { return batch_; }

private:
    llama_batch batch_;
    std::int32_t capacity_;
};

// Guesses the room and retries once. A 10-byte text gets 18 slots; if the library answers -25, the
// buffer grows to 25 and the second call fills it. add_special permits the tokens a model puts
// around its input, and parse_special lets markup in the text become control tokens.
std::expected<std::vector<llama_token>, std::string> tokenize(const llama_vocab* vocab, std::string_view text,
                                                              bool add_special, bool parse_special) {
    // Leaves room for the 8 extra slots, so that the buffer size still fits in an int32.
    if (text.size() > static_cast<std::size_t>(INT32_MAX) - 8) return std::unexpected(not_formatted);
    std::vector<llama_token> tokens(text.size() + 8);
    auto count = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                                static_cast<std::int32_t>(tokens.size()), add_special, parse_special);
    // Tested apart from other negative results, because negating INT32_MIN would overflow.
    if (count == INT32_MIN) return std::unexpected(not_formatted);
    if (count < 0) {
        tokens.resize(static_cast<std::size_t>(-count));
        count = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                               static_cast<std::int32_t>(tokens.size()), add_special, parse_special);
        if (count < 0) return std::unexpected(not_formatted);
    }
    tokens.resize(static_cast<std::size_t>(count));
    return tokens;
}

// Uses the same two passes as tokenize: 10 tokens get 96 bytes, and a negative answer names the
// size needed. Special tokens are left out of the text. Empty means the conversion failed, whereas
// no tokens give an empty string.
std::optional<std::string> detokenize(const llama_vocab* vocab, const std::vector<llama_token>& tokens) {
    if (tokens.empty()) return std::string{};
    std::string text(tokens.size() * 8 + 16, '\0');
    auto length = llama_detokenize(vocab, tokens.data(), static_cast<std::int32_t>(tokens.size()), text.data(),
                                   static_cast<std::int32_t>(text.size()), true, false);
    if (length < 0) {
        text.resize(static_cast<std::size_t>(-length));
        length = llama_detokenize(vocab, tokens.data(), static_cast<std::int32_t>(tokens.size()), text.data(),
                                  static_cast<std::int32_t>(text.size()), true, false);
        if (length < 0) return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// What the load's progress callback tests.
struct LoadWatch {
    // The epoch and the cancel signal are borrowed, so both must outlive the load call.
    const std::atomic<std::uint64_t>* epoch;
    std::uint64_t recorded_epoch;
    Clock::time_point preparation_start;
    const CancelSignal* cancel;  // null: cancelling does not stop the load
};

// Returning false makes llama.cpp abandon the load. That happens when the cache was released since
// the request began, when preparation has taken too long, or on a cancel that is allowed to stop
// loading. The time is counted from before verification, not from the start of the load.
bool model_load_progress(float, void* data) {
    const auto& watch = *static_cast<const LoadWatch*>(data);
    if (watch.epoch->load() != watch.recorded_epoch) return false;
    if (Clock::now() - watch.preparation_start > preparation_limit) return false;
    return !(watch.cancel && watch.cancel->raised());
}

// A request's context and its worker threads, kept with the loaded model for
// the next request: every request fits the one context size, so the next one
// only forgets the cached tokens instead of allocating and clearing a
// full-size cache again. The context is declared after the threads it uses,
// so it goes first.
struct KeptContext {
    std::unique_ptr<ggml_threadpool, ThreadpoolFree> threads;
    std::unique_ptr<llama_context, ContextFree> context;
};

// The kept context with no tokens in it, made on first use; null when there
// is no memory for it.
llama_context* empty_context(KeptContext& kept, llama_model* model) {
    if (kept.context) {
        // Only the cells are freed: stale data in them is never read again.
        llama_memory_clear(llama_get_memory(kept.context.get()), false);
        return kept.context.get();
    }
    auto context_params = llama_context_default_params();
    context_params.n_ctx = context_tokens;
    context_params.n_batch = batch_tokens;
    context_params.n_ubatch = batch_tokens;
    context_params.n_threads = engine_threads;
    context_params.n_threads_batch = engine_threads;
    // One set of worker threads for every decode: without it ggml starts and
    // joins its threads for every decode, that is for every generated token.
    auto pool_params = ggml_threadpool_params_default(engine_threads);
    // No context exists at this point, so replacing an older pool cannot pull threads from under
    // one.
    kept.threads.reset(ggml_threadpool_new(&pool_params));
    kept.context.reset(llama_init_from_model(model, context_params));
    if (!kept.context) return nullptr;
    // Without a pool the context is still usable; the decodes then manage without the shared
    // threads.
    if (kept.threads) llama_attach_threadpool(kept.context.get(), kept.threads.get(), kept.threads.get());
    return kept.context.get();
}

// Ends a request's use of the kept context: its worker threads sleep until
// the next decode wakes them, and a context whose decode failed is not used again.
struct ContextUse {
    KeptContext& kept;
    bool failed = false;
    ~ContextUse() {
        // The context is dropped while its pool still exists; the next request makes both anew in
        // empty_context.
        if (failed) kept.context.reset();
        if (kept.threads) ggml_threadpool_pause(kept.threads.get());
    }
};

}  // namespace

struct LocalRuntime::CachedModel {
    ModelHandle model;
    ModelIdentity identity;
    // Set when a request starts on the model and again when it succeeds; unload_idle measures from
    // it.
    Clock::time_point last_use;
    KeptContext kept;  // after the model it uses
};

LocalRuntime::LocalRuntime(ModelCatalog catalog) : catalog_(std::move(catalog)) {}

// The flag is set under stop_lock_ so that the unloader cannot miss it between its test and its
// wait. That lock is let go before the join, because the thread needs it to wake. The thread
// exists only if a request ever got as far as start_unloader, hence the joinable test.
LocalRuntime::~LocalRuntime() {
    {
        std::lock_guard lock(stop_lock_);
        stopping_ = true;
    }
    stop_changed_.notify_all();
    if (unloader_.joinable()) unloader_.join();
    std::lock_guard lock(runtime_lock_);
    cached_.reset();
}

bool LocalRuntime::model_loaded() {
    // run keeps this lock for a whole request, so the question can wait until a generation ends.
    std::lock_guard lock(runtime_lock_);
    return cached_ != nullptr;
}

void LocalRuntime::start_unloader() {
    std::call_once(unloader_started_, [this] {
        unloader_ = std::thread([this] {
            std::unique_lock lock(stop_lock_);
            // wait_for gives false when the interval passed without a stop, which makes it time
            // for an idle check. The lock is released during that check, so the destructor can set
            // its flag meanwhile.
            while (!stop_changed_.wait_for(lock, unloader_interval, [this] { return stopping_; })) {
                lock.unlock();
                unload_idle();
                lock.lock();
            }
        });
    });
}

void LocalRuntime::unload_idle() {
    // A held lock means the model is probably in use, so this round is skipped instead of waiting.
    // An idle model therefore goes at the first check after the limit that finds the lock free.
    std::unique_lock lock(runtime_lock_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return;
    if (cached_ && Clock::now() - cached_->last_use > idle_unload_after) cached_.reset();
}

void LocalRuntime::release_model_cache() {
    // Raised before waiting for the lock: a verification or load under way can notice the change
    // and give up, which frees the lock sooner. A generation on a model already loaded runs to its
    // end first.
    epoch_.fetch_add(1);
    std::lock_guard lock(runtime_lock_);
    if (poisoned_) return;
    cached_.reset();
    // Taken inside runtime_lock_, the same order as in run_locked; the reverse order somewhere
    // else could deadlock. With the list empty, the next load verifies the file again.
    std::lock_guard verified(verified_lock_);
    verified_.clear();
}

std::expected<std::string, std::string> LocalRuntime::run(const LocalRequest& request) {
    const auto cancelled = [&] { return request.cancel && request.cancel->raised(); };
    const auto past_limit = [&] {
        // Inline completions are exempt here; their own, separate limit starts once the model is
        // ready.
        return !request.inline_completion && Clock::now() - request.started > request_time_limit;
    };
    if (cancelled()) return std::unexpected(generation_canceled);
    // Read before the wait for the lock, so that a release during the wait also cancels the
    // preparation this request would start.
    const std::uint64_t epoch = epoch_.load();
    if (past_limit()) return std::unexpected(generation_too_long);
    if (!backend_started()) return std::unexpected(runtime_not_started);
    if (cancelled()) return std::unexpected(generation_canceled);

    std::unique_lock lock(runtime_lock_, std::try_to_lock);
    // The lock is polled instead of waited for, so that a cancel or the time limit can end the
    // wait.
    while (!lock.owns_lock()) {
        if (past_limit()) return std::unexpected(generation_too_long);
        std::this_thread::sleep_for(lock_poll_interval);
        if (cancelled()) return std::unexpected(generation_canceled);
        (void)lock.try_lock();
    }
    if (poisoned_) return std::unexpected(runtime_unavailable);
    start_unloader();
    try {
        return run_locked(request, epoch);
    } catch (const std::exception&) {
        // After an exception the state of the runtime is unknown, so the model is dropped and
        // every later run of this object is refused.
        poisoned_ = true;
        cached_.reset();
        return std::unexpected(runtime_unavailable);
    }
}

// Requires runtime_lock_ to be held by the caller for the whole call, because cached_ and the kept
// context are used without further locking.
std::expected<std::string, std::string> LocalRuntime::run_locked(const LocalRequest& request, std::uint64_t epoch) {
    auto identity = model_file_identity(request.model_path);
    if (!identity) return std::unexpected(identity.error());
    // A different path or a changed file does not match the cached model, which is then dropped
    // and loaded anew below.
    if (cached_ && cached_->identity != *identity) cached_.reset();

    if (!cached_) {
        if (epoch_.load() != epoch) return std::unexpected(preparation_canceled);
        const auto name = request.model_path.filename().string();
        // The catalogue entry is found by file name alone, and the folder plays no part; the entry
        // supplies what verification compares against.
        const auto spec = std::find_if(catalog_.begin(), catalog_.end(),
                                       [&](const ModelSpec& entry) { return entry.filename == name; });
        if (spec == catalog_.end()) return std::unexpected(unsupported_model);

        const auto preparation_start = Clock::now();
        bool known = false;
        {
            std::lock_guard verified(verified_lock_);
            // A file verified earlier and unchanged since skips verification, for example when its
            // model was unloaded for being idle.
            known = std::find(verified_.begin(), verified_.end(), *identity) != verified_.end();
        }
        if (!known) {
            ++verifications_;
            const VerifyContext context{&epoch_, epoch, preparation_start, !request.inline_completion, request.cancel};
            auto checked = verify_model_before_use(request.model_path, *spec, context);
            if (!checked) return std::unexpected(checked.error());
        }
        // Verification can take long, so the epoch is tested again before a load is begun.
        if (epoch_.load() != epoch) return std::unexpected(preparation_canceled);

        LoadWatch watch{&epoch_, epoch, preparation_start,
                        request.cancel_aborts_loading && request.cancel ? request.cancel.get() : nullptr};
        auto params = llama_model_default_params();
        params.n_gpu_layers = 1000;
        params.progress_callback = model_load_progress;
        // Points at a local of this function, which is enough because the callback is used only
        // during the load call.
        params.progress_callback_user_data = &watch;
        ModelHandle model(llama_model_load_from_file(request.model_path.c_str(), params));
        if (!model) return std::unexpected(model_not_loaded);
        // The identity is read again after loading: if the file changed meanwhile, the loaded
        // bytes may not be the verified ones, and the model is discarded.
        auto reread = model_file_identity(request.model_path);
        if (!reread) return std::unexpected(reread.error());
        if (*reread != *identity) return std::unexpected(model_changed);
        {
            std::lock_guard verified(verified_lock_);
            // An older identity for the same path is replaced, and the list is kept to two
            // entries: with A and B remembered, adding C drops A.
            std::erase_if(verified_, [&](const ModelIdentity& entry) { return entry.path == identity->path; });
            if (verified_.size() >= 2) verified_.pop_front();
            verified_.push_back(*identity);
        }
        ++loads_;
        // The context starts empty and is made by empty_context when the first prompt is ready.
        cached_ = std::make_unique<CachedModel>(CachedModel{std::move(model), *identity, Clock::now(), {}});
    }

    // An inline completion is timed from here, so loading does not use up its limit. Other
    // requests are timed from request.started, which includes waiting and loading.
    const auto clock_start = request.inline_completion ? Clock::now() : request.started;
    const auto limit = request.inline_completion ? std::chrono::seconds(inline_time_limit) : request_time_limit;
    const auto checkpoint = [&]() -> std::optional<std::string> {
        if (request.cancel && request.cancel->raised()) return generation_canceled;
        if (Clock::now() - clock_start > limit) return generation_too_long;
        return std::nullopt;
    };
    if (auto stop = checkpoint()) return std::unexpected(*stop);
    if (!cached_) return std::unexpected(model_missing);
    cached_->last_use = Clock::now();
    llama_model* model = cached_->model.get();
    const llama_vocab* vocab = llama_model_get_vocab(model);

    auto prompt = detail::chat_prompt_tokens(model, request.system, request.conversation, request.user);
    if (!prompt) return std::unexpected(prompt.error());
    const std::size_t prompt_limit = request.inline_completion ? inline_prompt_token_limit : prompt_token_limit;
    // Checked before a context is made, so an oversized prompt costs no context memory.
    if (prompt->empty() || prompt->size() > prompt_limit) return std::unexpected(context_exceeded);

    llama_context* context = empty_context(cached_->kept, model);
    if (!context) return std::unexpected(no_context_memory);
    // From here on every return passes through its destructor, which pauses the threads.
    ContextUse in_use{cached_->kept};
    Batch batch(static_cast<std::int32_t>(batch_tokens));

    // Feeds the prompt in slices. If batch_tokens were 512, a prompt of 1200 tokens would go as 0
    // to 511, 512 to 1023 and 1024 to 1199. Only the very last token asks for logits, since only
    // the token after it is to be chosen.
    for (std::size_t begin = 0; begin < prompt->size(); begin += batch_tokens) {
        if (auto stop = checkpoint()) return std::unexpected(*stop);
        batch.clear();
        const std::size_t end = std::min(prompt->size(), begin + batch_tokens);
        for (std::size_t i = begin; i < end; ++i) {
            if (!batch.add((*prompt)[i], static_cast<llama_pos>(i), i + 1 == prompt->size())) {
                return std::unexpected(input_not_prepared);
            }
        }
        if (llama_decode(context, batch.get()) != 0) {
            // The cache may hold part of the batch after a failed decode, so the context is marked
            // for disposal.
            in_use.failed = true;
            return std::unexpected(not_processed);
        }
    }

    const std::size_t max_tokens = std::min(request.max_tokens, output_token_limit);
    std::vector<llama_token> generated;
    auto last_delta = Clock::now();
    // At the top of each round, i is the number of tokens generated so far, and the context holds
    // logits for the next one.
    for (std::size_t i = 0;; ++i) {
        if (i == max_tokens) {
            // An inline completion keeps what it has at the limit, while any other request fails,
            // because a cut-off answer would look complete.
            if (request.inline_completion) break;
            return std::unexpected(output_limit);
        }
        if (auto stop = checkpoint()) return std::unexpected(*stop);
        const auto chosen = greedy_token(context, vocab);
        if (!chosen) return std::unexpected(not_finished);
        const llama_token token = *chosen;
        // The end token stops the loop before it is stored, so it does not reach the text.
        if (llama_vocab_is_eog(vocab, token)) break;
        generated.push_back(token);
        if (request.on_delta && Clock::now() - last_delta >= delta_interval) {
            auto text = detokenize(vocab, generated);
            // A token can end in the middle of a multi-byte character. Such a text is held back
            // and last_delta stays as it was, so the next token tries again at once.
            if (text && text::is_utf8(*text)) {
                // The sink receives the whole text so far, not just the new part.
                request.on_delta(*text);
                last_delta = Clock::now();
            }
        }
        batch.clear();
        // Positions continue after the prompt: 100 prompt tokens occupy 0 to 99, so the first
        // generated token goes to 100.
        if (!batch.add(token, static_cast<llama_pos>(prompt->size() + i), true)) {
            return std::unexpected(output_not_prepared);
        }
        if (llama_decode(context, batch.get()) != 0) {
            in_use.failed = true;
            return std::unexpected(not_finished);
        }
    }
    auto text = detokenize(vocab, generated);
    if (!text || !text::is_utf8(*text)) return std::unexpected(invalid_text);
    // Sent regardless of the interval, so the sink's last text is the complete answer.
    if (request.on_delta) request.on_delta(*text);
    cached_->last_use = Clock::now();
    return std::move(*text);
}

namespace detail {

// Builds the prompt tokens in the order system, conversation, user, using the model's own chat
// template for the text between them. The result ends with the opening of an assistant turn, so
// the model continues as the assistant.
std::expected<std::vector<std::int32_t>, std::string> chat_prompt_tokens(const llama_model* model,
                                                                         const std::string& system,
                                                                         const std::vector<LocalMessage>& conversation,
                                                                         const std::string& user) {
    const char* chat_template = llama_model_chat_template(model, nullptr);
    if (!chat_template) return std::unexpected(template_unavailable);

    struct Part {
        const char* role;
        const std::string* content;
    };
    std::vector<Part> parts;
    parts.push_back({"system", &system});
    for (const auto& message : conversation) {
        parts.push_back({message.role == LocalMessage::Role::assistant ? "assistant" : "user", &message.content});
    }
    parts.push_back({"user", &user});
    for (const auto& part : parts) {
        if (part.content->find('\0') != std::string::npos) return std::unexpected(unsupported_characters);
    }

    // The template is applied to stand-ins for the contents, so that only its
    // own text is read for special tokens; the contents go in as plain text.
    std::string marker;
    const auto in_any_content = [&](const std::string& candidate) {
        return std::any_of(parts.begin(), parts.end(),
                           [&](const Part& part) { return part.content->find(candidate) != std::string::npos; });
    };
    do {
        marker = "SorvelContent" + platform::random_alphanumeric(16);
    } while (in_any_content(marker));
    std::vector<std::string> stand_ins;
    std::vector<llama_chat_message> messages;
    stand_ins.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) stand_ins.push_back(marker + "N" + std::to_string(i) + "E");
    for (std::size_t i = 0; i < parts.size(); ++i) messages.push_back({parts[i].role, stand_ins[i].c_str()});

    std::string templated(4096, '\0');
    auto length = llama_chat_apply_template(chat_template, messages.data(), messages.size(), true, templated.data(),
                                            static_cast<std::int32_t>(templated.size()));
    // A result larger than the buffer is the size needed, so the template is applied once more
    // with that much room.
    if (length > static_cast<std::int32_t>(templated.size())) {
        templated.resize(static_cast<std::size_t>(length));
        length = llama_chat_apply_template(chat_template, messages.data(), messages.size(), true, templated.data(),
                                           static_cast<std::int32_t>(templated.size()));
    }
    if (length < 0 || length > static_cast<std::int32_t>(templated.size())) return std::unexpected(not_formatted);
    templated.resize(static_cast<std::size_t>(length));
    if (!text::is_utf8(templated)) return std::unexpected(not_formatted);

    const llama_vocab* vocab = llama_model_get_vocab(model);
    std::vector<std::int32_t> tokens;
    bool first = true;
    // Only the first non-empty piece may receive the model's leading special tokens; later pieces
    // continue the same input. `scaffolding` is true for template text and false for contents, so
    // markup typed into a message stays ordinary text.
    const auto append = [&](std::string_view text, bool scaffolding) -> std::expected<void, std::string> {
        if (text.empty()) return {};
        auto piece = tokenize(vocab, text, first, scaffolding);
        if (!piece) return std::unexpected(piece.error());
        first = false;
        tokens.insert(tokens.end(), piece->begin(), piece->end());
        return {};
    };
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto found = templated.find(stand_ins[i], at);
        // A template that leaves out a message or changes their order fails here instead of
        // yielding a wrong prompt.
        if (found == std::string::npos) return std::unexpected(not_formatted);
        if (auto added = append(std::string_view(templated).substr(at, found - at), true); !added) {
            return std::unexpected(added.error());
        }
        if (!text::is_utf8(*parts[i].content)) return std::unexpected(not_formatted);
        if (auto added = append(*parts[i].content, false); !added) return std::unexpected(added.error());
        at = found + stand_ins[i].size();
    }
    if (templated.find(marker, at) != std::string::npos) return std::unexpected(not_formatted);
    if (auto added = append(std::string_view(templated).substr(at), true); !added) return std::unexpected(added.error());
    return tokens;
}

}  // namespace detail

// Runs a single system and user exchange, without conversation or delta sink; the other settings
// stay at LocalRequest's defaults.
std::expected<std::string, std::string> generate_local_text(LocalRuntime& runtime, const std::filesystem::path& model_path,
                                                            std::shared_ptr<CancelSignal> cancel,
                                                            std::chrono::steady_clock::time_point started,
                                                            const std::string& system, const std::string& user) {
    LocalRequest request;
    request.model_path = model_path;
    request.system = system;
    request.user = user;
    request.started = started;
    request.cancel = std::move(cancel);
    return runtime.run(request);
}

std::expected<std::string, std::string> run_local_generation(
    LocalRuntime& runtime, const std::filesystem::path& model_path, const std::string& system_prompt,
    const std::string& prompt, const std::vector<LocalMessage>& conversation, std::size_t max_tokens,
    bool inline_completion, std::chrono::steady_clock::time_point started, std::shared_ptr<CancelSignal> cancel,
    DeltaSink on_delta) {
    LocalRequest request;
    request.model_path = model_path;
    request.system = system_prompt;
    request.conversation = conversation;
    request.user = prompt;
    request.max_tokens = max_tokens;
    request.inline_completion = inline_completion;
    // A cancelled inline completion lets a load in progress finish. The request itself still ends
    // at the next checkpoint, but the model stays cached for the one that follows.
    request.cancel_aborts_loading = !inline_completion;
    request.started = started;
    request.cancel = std::move(cancel);
    request.on_delta = std::move(on_delta);
    return runtime.run(request);
}

}  // namespace sorvel::local_model
