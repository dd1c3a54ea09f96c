// The Chat Completions event stream at its body limit: 2 MiB of tiny events,
// fed in network-sized chunks, with the bytes the window would receive
// (every delta carries the whole answer so far).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "ai/cloud/event_stream.hpp"

namespace {

constexpr std::size_t chunk_bytes = 16384;
constexpr int runs = 15;

std::string tiny_events() {
    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"ab\"}}]}\n\n";
    std::string body;
    while (body.size() + event.size() + 14 <= sorvel::ai::max_stream_body_bytes) body += event;
    body += "data: [DONE]\n\n";
    return body;
}

}  // namespace

int main() {
    sorvel::benchmarks::print_machine();
    const std::string body = tiny_events();
    std::vector<double> times;
    std::size_t delta_bytes = 0;
    std::size_t deltas = 0;
    std::size_t answer = 0;
    for (int run = 0; run < runs; ++run) {
        sorvel::ai::EventStream stream;
        delta_bytes = 0;
        deltas = 0;
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < body.size(); at += chunk_bytes) {
            const std::size_t before = stream.answer.size();
            if (!sorvel::ai::feed_event_stream(stream, std::string_view(body).substr(at, chunk_bytes))) return 1;
            // The client sends one delta per received chunk that grew the answer.
            if (stream.answer.size() != before) {
                delta_bytes += stream.answer.size();
                ++deltas;
            }
        }
        auto finished = sorvel::ai::finish_event_stream(stream);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        if (!finished) return 1;
        answer = finished->size();
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("stream %.2f MiB in %zu-byte chunks, answer %zu bytes\n", body.size() / 1048576.0, chunk_bytes, answer);
    std::printf("parse median %.1f ms (%.0f MiB/s)\n", median, body.size() / 1048576.0 / (median / 1000.0));
    std::printf("delta bytes to the window %.1f MiB in %zu deltas\n", delta_bytes / 1048576.0, deltas);
    return 0;
}
