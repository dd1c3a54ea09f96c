// The completion learning commands through the command table on the real
// runtime: replies in the file's compact form, the change event to every
// window (also after a record that changed nothing), and argument refusals.

#include <stdlib.h>

#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/call_capture.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "app/application.hpp"
#include "completion_learning/learning_file.hpp"

namespace sorvel {
namespace {

using nlohmann::json;

// One event as the sink received it. The payload is kept as serialized text so that a test can
// compare it byte for byte with a reply or with the file.
struct Sent {
    std::string window;  // empty: every window
    std::string event;
    std::string payload;
};

// Gives 32 copies of one character, the length of a learning id: 'a' makes a valid id, 'A' one
// that is refused only for its case.
std::string hex(char c) { return std::string(32, c); }

// Each test gets its own data directory and application. The home directory is declared before the
// application, so it is destroyed after it.
struct LearningCommands : ::testing::Test {
    testing::TempDir home;
    // Must match the path the application uses below XDG_DATA_HOME, because the tests read,
    // replace and look for this file directly.
    std::filesystem::path file = home / "local.sorvel.postgres" / "completion-learning.json";
    std::unique_ptr<app::Application> app;
    std::mutex mutex;
    std::vector<Sent> sent;

    // The variable is set before the application context is generated, so that the learning file
    // lands in the temporary home and not in the user's own data directory.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        app = std::make_unique<app::Application>(app::generate_app_context());
        // Records made from several threads can reach the sink from those threads, hence the lock.
        // The event name arrives as a view and is copied, since the entry is read after the call
        // has returned.
        app->events().set_sink([this](const command::EventTarget& target, std::string_view event, const command::ReplyJson& payload) {
            std::lock_guard lock(mutex);
            sent.push_back({target.window_label, std::string(event), payload.dump()});
        });
    }
    command::CommandOutcome call(const std::string& name, json args = json::object(), const std::string& window = "main") {
        return testing::call_command(*app, name, std::move(args), window);
    }
    // Empties the list while holding the lock, so each call gives only the events since the
    // previous one. The counts expected after each step rely on this.
    std::vector<Sent> take() {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }
    // Scope and context are fixed, so calls from one test land in the same context. Passing the
    // same id twice makes the second call a repeat of the first selection.
    json selection(char candidate, char id) {
        return {{"scope", hex('1')}, {"context", hex('2')}, {"candidate", hex(candidate)}, {"selectionId", hex(id)}};
    }
};

TEST_F(LearningCommands, RepliesAndEventsCarryTheFileText) {
    auto loaded = call("load_completion_learning");
    ASSERT_TRUE(loaded) << loaded.error().dump();
    // With no file there is a default state at revision 0. Loading it neither announces a change
    // nor writes the default to disk.
    EXPECT_EQ(loaded->dump(), R"({"version":1,"revision":0,"enabled":true,"contexts":[],"seen":[]})");
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(std::filesystem::exists(file));

    // The call comes from another window than the default one, while the event below still has an
    // empty target: the caller is not singled out.
    auto recorded = call("record_completion_selection", selection('a', 'e'), "project-1");
    ASSERT_TRUE(recorded) << recorded.error().dump();
    const std::string text = testing::read_file(file);
    EXPECT_EQ(recorded->dump(), text);
    // A new context starts counting at 0, so its first selection gets sequence 1 and stamps the
    // candidate with lastUsed 1. The selection id goes to the shared seen list, outside the
    // context.
    EXPECT_EQ(text, R"({"version":1,"revision":1,"enabled":true,"contexts":[{"scope":")" + hex('1') + R"(","context":")" +
                        hex('2') + R"(","sequence":1,"recent":[")" + hex('a') + R"("],"values":[{"candidate":")" + hex('a') +
                        R"(","lastUsed":1}]}],"seen":[")" + hex('e') + R"("]})");
    EXPECT_EQ(testing::mode_of(file), 0600u);
    auto events = take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "");
    EXPECT_EQ(events[0].event, "completion-learning-changed");
    EXPECT_EQ(events[0].payload, text);

    // The same selection again changes nothing, and still tells every window.
    auto again = call("record_completion_selection", selection('a', 'e'));
    EXPECT_EQ(again->dump(), text);
    events = take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, text);

    auto off = call("configure_completion_learning", {{"enabled", false}, {"reset", false}});
    // The repeated selection above left the revision at 1, so switching off is the change that
    // makes it 2.
    EXPECT_EQ(off->at("revision"), 2);
    EXPECT_EQ(off->at("enabled"), false);
    EXPECT_EQ(take().size(), 1u);
    // A null switch means leave it as it is, so learning stays off through the reset. The revision
    // goes on to 3 instead of starting again at 0.
    auto reset = call("configure_completion_learning", {{"enabled", nullptr}, {"reset", true}});
    EXPECT_EQ(reset->dump(), R"({"version":1,"revision":3,"enabled":false,"contexts":[],"seen":[]})");
    EXPECT_EQ(take().back().payload, reset->dump());
}

TEST_F(LearningCommands, FailuresAreSentencesAndSendNoEvent) {
    auto bad = call("record_completion_selection", selection('A', 'e'));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Completion learning identifiers are invalid.");
    // The reset member is required even when enabled is given. The reverse does not hold: reset
    // alone is accepted at the end of this test.
    EXPECT_FALSE(call("configure_completion_learning", {{"enabled", true}}));
    EXPECT_FALSE(call("record_completion_selection", {{"scope", hex('1')}}));
    EXPECT_FALSE(call("configure_completion_learning", {{"reset", "yes"}}));

    std::filesystem::create_directories(file.parent_path());
    // Valid JSON, and records may be written as arrays, but this one has none of the five members,
    // so it counts as invalid data.
    testing::write_file(file, "[]");
    const char* broken = "Completion learning data is invalid. Reset learned completions to recover.";
    EXPECT_EQ(call("load_completion_learning").error(), broken);
    EXPECT_EQ(call("record_completion_selection", selection('a', 'e')).error(), broken);
    EXPECT_TRUE(take().empty());
    // A reset does not need the old contents, so it works where loading and recording fail. No
    // revision was handed out before, so this one is 1.
    auto recovered = call("configure_completion_learning", {{"reset", true}});
    ASSERT_TRUE(recovered) << recovered.error().dump();
    EXPECT_EQ(recovered->dump(), R"({"version":1,"revision":1,"enabled":true,"contexts":[],"seen":[]})");
    EXPECT_EQ(take().size(), 1u);
}

// Runs 4 threads with 250 selections each. If reading, changing and saving were not one step, two
// callers could start from the same state, giving a repeated revision and a lost selection.
TEST_F(LearningCommands, ConcurrentRecordsGetConsecutiveRevisionsAndLoseNothing) {
    constexpr std::size_t threads = 4;
    constexpr std::size_t per_thread = 250;
    std::vector<std::vector<std::uint64_t>> revisions(threads);
    std::vector<std::thread> callers;
    for (std::size_t t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (std::size_t i = 0; i < per_thread; ++i) {
                char selection_id[33];
                // Numbers run from 1 to 1000 (3 * 250 + 249 + 1 for the last), so no id repeats; a
                // repeated one would change nothing and leave the revision where it was. The
                // buffer holds 32 digits and the terminator.
                std::snprintf(selection_id, sizeof selection_id, "%032zx", t * per_thread + i + 1);
                // Each thread has its own scope, '1' to '4', and so its own context, whose
                // sequence counts that thread's selections alone. The candidates cycle through 'a'
                // to 'e'.
                json args{{"scope", hex(static_cast<char>('1' + t))}, {"context", hex('2')},
                          {"candidate", hex(static_cast<char>('a' + i % 5))}, {"selectionId", selection_id}};
                auto state = call("record_completion_selection", std::move(args));
                // Each thread appends to its own list, so no lock is needed. A failed call adds
                // nothing and shows up later as a list shorter than 250.
                if (state) revisions[t].push_back(state->at("revision").get<std::uint64_t>());
            }
        });
    }
    for (auto& caller : callers) caller.join();
    std::vector<std::uint64_t> all;
    for (const auto& list : revisions) {
        ASSERT_EQ(list.size(), per_thread);
        // One thread makes its calls one after another, so its revisions must rise even though
        // other threads take numbers in between.
        EXPECT_TRUE(std::ranges::is_sorted(list));
        all.insert(all.end(), list.begin(), list.end());
    }
    std::ranges::sort(all);
    // Together the sorted revisions must be exactly 1 to 1000. A gap would mean a revision nobody
    // received, a duplicate that two changes shared one.
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);
    // Every change reached the windows, each revision once.
    std::vector<std::uint64_t> announced;
    for (const auto& event : take()) announced.push_back(json::parse(event.payload).at("revision").get<std::uint64_t>());
    // Only the set of announced revisions is checked; the order in which events of different
    // threads arrive is left open.
    std::ranges::sort(announced);
    EXPECT_EQ(announced, all);
    auto stored = completion_learning::load_completion_learning_state(file);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->revision, threads * per_thread);
    ASSERT_EQ(stored->contexts.size(), threads);
    // The total revision could be right with selections counted in the wrong context, so each
    // context must also stand at 250.
    for (const auto& context : stored->contexts) EXPECT_EQ(context.sequence, per_thread);
}

}  // namespace
}  // namespace sorvel
