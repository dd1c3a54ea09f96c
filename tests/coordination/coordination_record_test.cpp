// The coordination record's transitions, driven step by step.
#include <gtest/gtest.h>

#include <limits>
#include <variant>
#include <vector>

#include "coordination/coordination_record.hpp"

namespace sorvel::coordination {
namespace {

using Kind = CoordinationKind;
using Outcome = coordination::CoordinationOutcome;

// Zero is never given out as an id. Adding one to the largest value would wrap to 0, so that case
// answers 1.
TEST(CoordinationRecord, RequestIdsStartAtOneAndWrapPastZero) {
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 1}, {1, 2}, {41, 42}, {largest - 1, largest}, {largest, 1}};
    for (const auto& [counter, next] : cases) EXPECT_EQ(coordination::next_request_id(counter), next) << counter;
}

// One step of a scenario and what it must answer.
struct Start {
    // A request to begin. It expects either the new request's id or the sentence that refuses it.
    Kind kind;
    std::set<std::string> windows;
    std::expected<std::uint64_t, std::string> expected;
};
// One window's reply. The id is optional because a window may answer without one, and such a reply
// must not count.
struct Answer {
    std::string window;
    std::optional<std::uint64_t> id;
    bool ready;
    coordination::CoordinationResult expected;
};
// A window goes away without answering. The effect depends on the kind of request: it counts as
// ready for a quit and as a refusal for an update.
struct Closed {
    std::string window;
    coordination::CoordinationResult expected;
};
// The time limit of one request runs out. The id says which request the timer was set for, so a
// late one can be told from the current one.
struct Timer {
    std::uint64_t id;
    coordination::CoordinationResult expected;
};
using Step = std::variant<Start, Answer, Closed, Timer>;

// The steps run in order on one record. The last two members describe the record after the final
// step: the windows still to answer and whether a request is running.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::set<std::string> pending_after;
    bool active_after;
};

const std::string busy = coordination_busy;
// The empty result, given when a step does not belong to a running request, such as a reply with
// another id. It is not the same as a reply with the right id from a window not asked: that one
// also changes nothing, but its result names the running kind.
const coordination::CoordinationResult waiting{};

// Ids start at 1 in each scenario and rise with each accepted request; a refused one uses no
// number. A cancelled request clears the whole set of pending windows, including those that never
// answered, which is why those scenarios end with an empty set.
std::vector<Scenario> scenarios() {
    return {
        {"first request has id 1, a cancelled one still advances the counter",
         {Start{Kind::quit, {"main"}, 1}, Answer{"main", 1, false, {Outcome::cancelled, Kind::quit}},
          Start{Kind::quit, {"main"}, 2}},
         {"main"},
         true},
        {"no window open is refused", {Start{Kind::quit, {}, std::unexpected(busy)}}, {}, false},
        {"a second request while one runs is refused and changes nothing",
         {Start{Kind::update, {"a", "b"}, 1}, Start{Kind::quit, {"a", "b"}, std::unexpected(busy)},
          Answer{"a", 1, true, {Outcome::keep_waiting, Kind::update}}},
         {"b"},
         true},
        {"all ready completes the quit",
         {Start{Kind::quit, {"a", "b"}, 1}, Answer{"a", 1, true, {Outcome::keep_waiting, Kind::quit}},
          Answer{"b", 1, true, {Outcome::completed, Kind::quit}}},
         {},
         false},
        {"one refusal cancels for everyone",
         {Start{Kind::quit, {"a", "b"}, 1}, Answer{"b", 1, false, {Outcome::cancelled, Kind::quit}},
          Answer{"a", 1, true, waiting}},
         {},
         false},
        {"answers without an id, with another id, or from a window not asked are ignored",
         {Start{Kind::quit, {"a", "b"}, 1}, Answer{"a", std::nullopt, true, waiting},
          Answer{"a", 7, false, waiting}, Answer{"late", 1, false, {Outcome::keep_waiting, Kind::quit}},
          Answer{"a", 1, true, {Outcome::keep_waiting, Kind::quit}},
          Answer{"a", 1, false, {Outcome::keep_waiting, Kind::quit}}},
         {"b"},
         true},
        {"a closing window agrees to a quit",
         {Start{Kind::quit, {"a", "b"}, 1}, Closed{"a", {Outcome::keep_waiting, Kind::quit}},
          Closed{"b", {Outcome::completed, Kind::quit}}},
         {},
         false},
        {"a closing window refuses an update",
         {Start{Kind::update, {"a", "b"}, 1}, Closed{"b", {Outcome::cancelled, Kind::update}}},
         {},
         false},
        {"a window closing without a request answers nothing", {Closed{"a", waiting}}, {}, false},
        {"the timer cancels its own request",
         {Start{Kind::quit, {"a", "b"}, 1}, Answer{"a", 1, true, {Outcome::keep_waiting, Kind::quit}},
          Timer{1, {Outcome::cancelled, Kind::quit}}, Start{Kind::quit, {"a", "b"}, 2}},
         {"a", "b"},
         true},
        {"a stale timer never cancels a newer request",
         {Start{Kind::quit, {"a"}, 1}, Answer{"a", 1, false, {Outcome::cancelled, Kind::quit}},
          Start{Kind::update, {"a"}, 2}, Timer{1, waiting}},
         {"a"},
         true},
        {"a timer after completion does nothing",
         {Start{Kind::quit, {"a"}, 1}, Answer{"a", 1, true, {Outcome::completed, Kind::quit}}, Timer{1, waiting}},
         {},
         false},
    };
}

TEST(CoordinationRecord, Scenarios) {
    for (const auto& scenario : scenarios()) {
        // Adds the scenario's name to any failure below, since the expectations are shared by all
        // of them.
        SCOPED_TRACE(scenario.name);
        // A new record for each scenario, so that the counter starts at 0 and no request is
        // carried over.
        CoordinationRecord record;
        for (const auto& step : scenario.steps) {
            // A step holds exactly one of the four types and the other lookups give null, so one
            // branch runs for each step. A fifth type would need its own branch here, or its steps
            // would be passed over silently.
            if (const auto* start = std::get_if<Start>(&step)) {
                // Compares the whole outcome, the id on success or the sentence on refusal, so a
                // wrong reason fails as well as a wrong number.
                EXPECT_EQ(coordination::begin_coordination(record, start->kind, start->windows), start->expected);
            } else if (const auto* answer = std::get_if<Answer>(&step)) {
                EXPECT_EQ(coordination::acknowledge_coordination(record, answer->window, answer->id, answer->ready), answer->expected)
                    << answer->window;
            } else if (const auto* closed = std::get_if<Closed>(&step)) {
                EXPECT_EQ(coordination::coordination_window_closed(record, closed->window), closed->expected) << closed->window;
            } else if (const auto* timer = std::get_if<Timer>(&step)) {
                EXPECT_EQ(coordination::expire_coordination(record, timer->id), timer->expected) << timer->id;
            }
        }
        EXPECT_EQ(record.pending_windows, scenario.pending_after);
        EXPECT_EQ(coordination::coordination_active(record), scenario.active_after);
        // A new window is admitted exactly when no request is running. One let in during a request
        // would not be in the set of windows that were asked.
        EXPECT_EQ(coordination::admit_new_window(record).has_value(), !scenario.active_after);
    }
}

TEST(CoordinationRecord, IdsWrapFromTheLargestValue) {
    CoordinationRecord record;
    // Puts the counter at its end directly, as it cannot be reached by making requests.
    record.counter = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(coordination::begin_coordination(record, Kind::quit, {"main"}), 1u);
    // The counter holds the id just given out, not the one to come, so after the wrap the next
    // request would get 2.
    EXPECT_EQ(record.counter, 1u);
}

}  // namespace
}  // namespace sorvel::coordination
