// The local inference engine on one GGUF file: prompt and generation speed
// through the engine's own entry points (to compare with llama-bench on the
// same file), load time, first-token and cancel latency, and the pre-use
// hash's throughput projected to the largest catalogue model.
//   local_model_bench engine <model.gguf> <prompt tokens> <generated tokens> <repetitions>
//   local_model_bench hash <folder> <GiB>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "local_model/engine.hpp"
#include "local_model/verify.hpp"
#include "platform/sha256.hpp"

using namespace sorvel;
using namespace sorvel::local_model;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string file_digest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    platform::Sha256 hash;
    std::string buffer(8 << 20, '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    return hash.finish_hex();
}

ModelSpec spec_for(const std::filesystem::path& path, std::string digest) {
    return {"bench", "Bench", 1, std::filesystem::file_size(path), path.filename().string(), std::move(digest),
            "https://127.0.0.1/" + path.filename().string()};
}

// A chat-phase request that generates exactly `max_tokens` (random weights
// never end a turn, so it stops at its output limit).
double timed_run(LocalRuntime& runtime, const std::filesystem::path& model, const std::string& user,
                 std::size_t max_tokens) {
    const auto start = Clock::now();
    auto answer = run_local_generation(runtime, model, "You write SQL.", user, {}, max_tokens, false, Clock::now(),
                                       std::make_shared<CancelSignal>(), nullptr);
    const double took = seconds_since(start);
    if (!answer && answer.error() != "The model reached its output limit. Ask for a smaller response and try again.") {
        std::fprintf(stderr, "generation failed: %s\n", answer.error().c_str());
        std::exit(1);
    }
    return took;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int engine(const std::filesystem::path& model, std::size_t prompt_tokens, std::size_t generated, int repetitions) {
    const auto digest = file_digest(model);
    // A second name for the same file: switching between the two reloads
    // the model without hashing it again.
    const auto other = model.parent_path() / ("other-" + model.filename().string());
    std::filesystem::remove(other);
    std::filesystem::create_hard_link(model, other);
    LocalRuntime runtime({spec_for(model, digest), spec_for(other, digest)});
    std::string user;
    // " x" is one token; the template adds about 20 more.
    for (std::size_t i = 0; i + 20 < prompt_tokens; ++i) user += " x";

    const auto cold = Clock::now();
    timed_run(runtime, model, "hello", 1);
    const double first_use = seconds_since(cold);
    timed_run(runtime, other, "hello", 1);
    const double reload = timed_run(runtime, model, "hello", 1);

    std::vector<double> one, many, prompt_only, short_first;
    for (int i = 0; i < repetitions; ++i) {
        short_first.push_back(timed_run(runtime, model, "hello", 1));
        one.push_back(timed_run(runtime, model, user, 1));
        many.push_back(timed_run(runtime, model, user, 1 + generated));
        prompt_only.push_back(timed_run(runtime, model, user, 1));
    }
    // Each rate is taken within one repetition, from runs made moments apart, and
    // the median of the repetitions' rates counts (never rates of separate medians).
    std::vector<double> gen_rates, prompt_rates, request_prompt_rates;
    for (int i = 0; i < repetitions; ++i) {
        const double t1 = (one[i] + prompt_only[i]) / 2;
        const double gen_rate = static_cast<double>(generated) / (many[i] - t1);
        gen_rates.push_back(gen_rate);
        // Whole requests: the prompt's share is the one-token run less one generated token.
        request_prompt_rates.push_back(static_cast<double>(prompt_tokens) / (t1 - 1.0 / gen_rate));
        // Prompt decoding alone, as llama-bench counts it: the long prompt's run less the
        // short one's (about 20 tokens), which leaves out the per-request context set-up.
        prompt_rates.push_back(static_cast<double>(prompt_tokens - 20) / (t1 - short_first[i]));
    }
    const double warm = median(short_first);
    const double gen_rate = median(gen_rates);
    const double request_prompt_rate = median(request_prompt_rates);
    const double prompt_rate = median(prompt_rates);

    // Cancel latency: a long generation cancelled after half a second.
    std::vector<double> cancel_latency;
    for (int i = 0; i < 3; ++i) {
        auto cancel = std::make_shared<CancelSignal>();
        auto running = std::async(std::launch::async, [&] {
            return run_local_generation(runtime, model, "s", user, {}, 1536, false, Clock::now(), cancel, nullptr);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto raised = Clock::now();
        cancel->raise();
        (void)running.get();
        cancel_latency.push_back(seconds_since(raised) * 1000);
    }

    std::filesystem::remove(other);

    std::printf("engine_prompt_tokens_per_s %.1f\n", prompt_rate);
    std::printf("engine_prompt_tokens_per_s_whole_request %.1f\n", request_prompt_rate);
    std::printf("engine_generation_tokens_per_s %.1f\n", gen_rate);
    std::printf("first_use_with_hash_s %.3f\n", first_use);
    std::printf("load_without_hash_s %.3f\n", reload - warm);
    std::printf("first_token_warm_ms %.1f\n", warm * 1000);
    std::printf("cancel_latency_ms %.1f\n", median(cancel_latency));
    return 0;
}

int hash(const std::filesystem::path& folder, std::size_t gib) {
    const auto path = folder / "hash-bench.gguf";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 20);
        for (std::size_t written = 0; written < (gib << 30); written += block.size() * 8) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const auto digest = file_digest(path);
    const auto spec = spec_for(path, digest);
    std::atomic<std::uint64_t> epoch{0};
    // From the page cache, and after the file's pages were dropped.
    std::vector<std::pair<const char*, double>> rates;
    for (const char* how : {"cached", "uncached"}) {
        if (std::string(how) == "uncached") {
            const int fd = ::open(path.c_str(), O_RDONLY);
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        const auto start = Clock::now();
        VerifyContext context{&epoch, 0, Clock::now(), true, std::make_shared<CancelSignal>()};
        auto verified = verify_model_before_use(path, spec, context);
        const double took = seconds_since(start);
        if (!verified) {
            std::fprintf(stderr, "verification failed: %s\n", verified.error().c_str());
            return 1;
        }
        rates.emplace_back(how, static_cast<double>(spec.bytes) / took / (1 << 20));
    }
    std::filesystem::remove(path);
    constexpr double largest = 17988419552.0;
    for (const auto& [how, rate] : rates) {
        std::printf("hash_%s_MiB_per_s %.0f projected_largest_model_s %.1f (limit 180)\n", how, rate,
                    largest / (rate * (1 << 20)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sorvel::benchmarks::print_machine();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "engine" && argc == 6) return engine(argv[2], std::stoul(argv[3]), std::stoul(argv[4]), std::stoi(argv[5]));
    if (mode == "hash" && argc == 4) return hash(argv[2], std::stoul(argv[3]));
    std::fprintf(stderr, "usage: local_model_bench engine <model> <prompt tokens> <generated> <repetitions> | hash <folder> <GiB>\n");
    return 2;
}
