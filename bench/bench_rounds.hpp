#pragma once

// What every native benchmark prints beside its figures (the processor and the
// load average it ran under), and peer comparisons taken in turns: the two
// sides alternate over several rounds, so a burst of load on a shared machine
// falls on both, and each side is reported as its median with its spread.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvel::benchmarks {

// Peer comparisons run at least this many alternated rounds.
inline constexpr int comparison_rounds = 7;

inline std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    return "unknown processor";
}

inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One line: "machine: <model>, <n> threads; load average <1> <5> <15>".
inline void print_machine(const char* when = "machine") {
    std::printf("%s: %s, %u threads; load average %s\n", when, cpu_model().c_str(), std::thread::hardware_concurrency(),
                load_average().c_str());
    std::fflush(stdout);
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread spread_of(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// The figures of both sides, one per round, and their ratio per round (ours / theirs).
struct Comparison {
    std::vector<double> ours, theirs, ratios;
};

// Runs `ours` and `theirs` in turns for `rounds` rounds, the side that goes
// first changing every round. Each call measures one figure of its side; a
// side that fails answers a negative figure and ends the comparison (empty).
inline Comparison alternate(const std::function<double()>& ours, const std::function<double()>& theirs,
                            int rounds = comparison_rounds) {
    Comparison result;
    for (int round = 0; round < rounds; ++round) {
        double a = 0, b = 0;
        if (round % 2 == 0) {
            a = ours();
            b = theirs();
        } else {
            b = theirs();
            a = ours();
        }
        if (a < 0 || b < 0) return {};
        result.ours.push_back(a);
        result.theirs.push_back(b);
        result.ratios.push_back(b > 0 ? a / b : 0);
    }
    return result;
}

// "<name>: ours 1.23 [1.10–1.50] <unit>, theirs ... ; ratio 1.05 [0.98–1.12] (n rounds)"
inline void print_comparison(const char* name, const char* ours_name, const char* theirs_name, const char* unit,
                             const Comparison& c) {
    if (c.ratios.empty()) {
        std::printf("%s: failed\n", name);
        return;
    }
    const auto a = spread_of(c.ours), b = spread_of(c.theirs), r = spread_of(c.ratios);
    std::printf("%s: %s %.4g %s [%.4g-%.4g], %s %.4g %s [%.4g-%.4g]; ratio %.2f [%.2f-%.2f], median of %zu alternated rounds\n",
                name, ours_name, a.median, unit, a.low, a.high, theirs_name, b.median, unit, b.low, b.high, r.median,
                r.low, r.high, c.ratios.size());
    std::fflush(stdout);
}

// The value a goal is put on: the figure itself, the figure less its floor, or
// the figure over its floor; and its bound.
struct Goal {
    enum class On { figure, difference, ratio } on = On::difference;
    std::optional<double> most{}, least{};
};

// The verdict line bench/run collects, as bench/support/judge.mjs prints it:
// "verdict: <name>: <figure>, floor <floor>, difference <d>, ratio <r>; goal
// <on> <bound>: pass|miss (load average ...)". `ratio` is the judged ratio
// when given (a median of per-round ratios), else figure / floor. Answers
// whether the goal was met; a value that is not finite misses.
inline bool judge(const char* name, double figure, double floor, const char* unit, const Goal& goal,
                  std::optional<double> ratio = std::nullopt) {
    const double difference = figure - floor;
    const double r = ratio ? *ratio : (floor > 0 ? figure / floor : std::nan(""));
    const double judged = goal.on == Goal::On::figure ? figure : goal.on == Goal::On::difference ? difference : r;
    const bool met = std::isfinite(judged) && (!goal.most || judged <= *goal.most) && (!goal.least || judged >= *goal.least);
    const char* on = goal.on == Goal::On::figure ? "figure" : goal.on == Goal::On::difference ? "difference" : "ratio";
    const bool ratio_goal = goal.on == Goal::On::ratio;
    std::printf("verdict: %s: %.4g %s, floor %.4g %s, difference %.4g %s, ratio %.3f; goal %s %s %.4g%s%s: %s (load average %s)\n",
                name, figure, unit, floor, unit, difference, unit, r, on, goal.most ? "\xe2\x89\xa4" : "\xe2\x89\xa5",
                goal.most ? *goal.most : goal.least.value_or(0), ratio_goal ? "\xc3\x97" : " ", ratio_goal ? "" : unit,
                met ? "pass" : "miss", load_average().c_str());
    std::fflush(stdout);
    return met;
}

// A comparison judged on the median of its per-round ratios (ours / theirs);
// an empty comparison (a side failed) misses.
inline bool judge_comparison(const char* name, const char* unit, const Comparison& c, const Goal& goal) {
    if (c.ratios.empty()) {
        std::printf("verdict: %s: failed: miss (load average %s)\n", name, load_average().c_str());
        return false;
    }
    return judge(name, spread_of(c.ours).median, spread_of(c.theirs).median, unit, goal, spread_of(c.ratios).median);
}

}  // namespace sorvel::benchmarks
