// The learning store's changes: what one selection does to its context, the
// revisions of the process, switching off and resetting, and concurrent
// records that lose nothing.

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "completion_learning/learning_store.hpp"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
namespace learning = completion_learning;
using learning::CompletionLearningState;
using learning::Selection;

// One tag character and 31 digits make a valid id of 32. The tests use tag 5 for scopes, 6 for
// contexts, 7 for candidates and 8 for selections, so equal numbers of different kinds never
// compare equal.
std::string id(std::size_t n, char tag = '0') {
    char text[33];
    std::snprintf(text, sizeof text, "%c%031zx", tag, n);
    return text;
}

class LearningStore : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path file = dir / "data" / "completion-learning.json";
    learning::CompletionLearning store;
    std::size_t next_selection = 0;

    // Takes a new selection id on every call, so a pick is never mistaken for a repeat. The number
    // rises even when the pick is refused or ignored.
    std::expected<CompletionLearningState, std::string> pick(std::size_t scope, std::size_t context, std::size_t candidate) {
        return learning::record_selection(store, file, {id(scope, '5'), id(context, '6'), id(candidate, '7'), id(++next_selection, '8')});
    }
    // The highest revision is held in the store's memory, apart from the file, so it survives when
    // the file is lost or replaced.
    std::uint64_t highest() { return **store.highest_revision.lock(); }
};

TEST_F(LearningStore, OneContextCountsRecentValuesAndSeen) {
    ASSERT_TRUE(pick(1, 1, 1));
    ASSERT_TRUE(pick(1, 1, 2));
    auto state = pick(1, 1, 1);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->revision, 3u);
    ASSERT_EQ(state->contexts.size(), 1u);
    const auto& context = state->contexts[0];
    EXPECT_EQ(context.sequence, 3u);
    // Recent is a history in order of use, so candidate 1 appears twice.
    EXPECT_EQ(context.recent, (std::vector<std::string>{id(1, '7'), id(2, '7'), id(1, '7')}));
    // Values holds one entry per candidate, ordered by last use. The third pick moves candidate 1
    // from the front, last used at 1, to the back, last used at 3.
    EXPECT_EQ(context.values, (std::vector<learning::SelectionValue>{{id(2, '7'), 2}, {id(1, '7'), 3}}));
    EXPECT_EQ(state->seen.size(), 3u);
    // What the caller gets is what was saved, not a state that differs from the file.
    EXPECT_EQ(*learning::load_completion_learning_state(file), *state);

    // Another context goes last; choosing the first again moves it back to the end.
    ASSERT_TRUE(pick(1, 2, 1));
    state = pick(1, 1, 3);
    EXPECT_EQ(state->contexts[0].context, id(2, '6'));
    EXPECT_EQ(state->contexts[1].context, id(1, '6'));
    // The context keeps its history when it moves: the candidates are now 1, 2, 1 and 3.
    EXPECT_EQ(state->contexts[1].recent.size(), 4u);
}

TEST_F(LearningStore, ListsKeepTheirNewestEntries) {
    std::expected<CompletionLearningState, std::string> state;
    // Candidates 0 to 69 are picked in order. With room for 64 values, 0 to 5 fall out and 6 comes
    // first; with room for 7 recent ones, 63 to 69 remain.
    for (std::size_t i = 0; i < 70; ++i) state = pick(1, 1, i);
    ASSERT_TRUE(state);
    const auto& values = state->contexts[0].values;
    ASSERT_EQ(values.size(), 64u);
    EXPECT_EQ(values.front().candidate, id(6, '7'));
    EXPECT_EQ(state->contexts[0].recent, (std::vector<std::string>{id(63, '7'), id(64, '7'), id(65, '7'), id(66, '7'),
                                                                    id(67, '7'), id(68, '7'), id(69, '7')}));

    ASSERT_TRUE(pick(2, 300, 1));
    // Now 1 + 1 + 260 = 262 contexts have been used, six more than the 256 that are kept.
    for (std::size_t i = 0; i < 260; ++i) state = pick(3, i, 1);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->contexts.size(), 256u);
    // The least recently used go first: (1, 1), (2, 300) and (3, 0) to (3, 3).
    EXPECT_EQ(state->contexts.front().scope, id(3, '5'));
    EXPECT_EQ(state->contexts.front().context, id(4, '6'));
    // Seen is shared by all contexts and keeps 64 ids. After 331 selections it holds 268 to 331,
    // so the very first id is long gone.
    ASSERT_EQ(state->seen.size(), 64u);
    EXPECT_EQ(state->seen.back(), id(next_selection, '8'));
    // A selection id that has left `seen` counts again.
    Selection again{id(3, '5'), id(259, '6'), id(1, '7'), id(1, '8')};
    // A repeat would answer the same revision. The step up by one shows that the old id was taken
    // as a new selection.
    EXPECT_EQ(learning::record_selection(store, file, again)->revision, state->revision + 1);
}

TEST_F(LearningStore, CandidatesUnusedForTenThousandSelectionsAreForgotten) {
    CompletionLearningState state;
    // Starting at sequence 10,000 lets a single pick reach the age limit. The next sequence is
    // 10,001, so the distances to the first two candidates are 10,000 and 9,999.
    state.contexts.push_back({id(1, '5'), id(1, '6'), 10'000, {}, {{id(1, '7'), 1}, {id(2, '7'), 2}, {id(3, '7'), 10'000}}});
    ASSERT_TRUE(learning::save_completion_learning_state(file, state));
    auto after = pick(1, 1, 4);
    ASSERT_TRUE(after);
    // At sequence 10,001 the candidate last used at 1 is 10,000 behind; the one at 2 stays.
    EXPECT_EQ(after->contexts[0].values,
              (std::vector<learning::SelectionValue>{{id(2, '7'), 2}, {id(3, '7'), 10'000}, {id(4, '7'), 10'001}}));
}

TEST_F(LearningStore, NoOpsAnswerTheStateAsReadAndSaveNothing) {
    Selection selection{id(1, '5'), id(1, '6'), id(1, '7'), id(1, '8')};
    auto first = learning::record_selection(store, file, selection);
    ASSERT_TRUE(first);
    const auto text = testing::read_file(file);
    auto twice = learning::record_selection(store, file, selection);
    // The whole state is equal, revision included: a repeated selection id does not use up a
    // number.
    EXPECT_EQ(*twice, *first);
    EXPECT_EQ(testing::read_file(file), text);

    auto off = learning::configure_learning(store, file, false, false);
    EXPECT_EQ(off->revision, 2u);
    EXPECT_FALSE(off->enabled);
    // Switching off without a reset keeps what was learned.
    EXPECT_EQ(off->contexts.size(), 1u);
    auto ignored = pick(1, 1, 2);
    // While learning is off a valid selection is answered with the current state, and neither the
    // revision nor the store's highest number moves.
    EXPECT_EQ(*ignored, *off);
    EXPECT_EQ(highest(), 2u);

    selection.selection_id = "not an id";
    // Learning is still off here, yet the bad id is refused, so ids are checked before the switch
    // has a say.
    EXPECT_EQ(learning::record_selection(store, file, selection).error(), "Completion learning identifiers are invalid.");
}

// The revision handed out is never below one this store has already given, whatever the file says.
// Windows comparing revisions can therefore take a larger one as newer.
TEST_F(LearningStore, RevisionsNeverGoBackwardsInOneProcess) {
    ASSERT_TRUE(pick(1, 1, 1));
    ASSERT_TRUE(pick(1, 1, 1));
    // The file replaced by an older copy: loading and the next change still move forward.
    fs::remove(file);
    // The missing file alone would give revision 0; the store's highest number lifts the answer to
    // 2, and the next pick makes it 3.
    EXPECT_EQ(learning::load_learning(store, file)->revision, 2u);
    EXPECT_EQ(pick(1, 1, 1)->revision, 3u);
    // An unchanged configure still saves and raises the revision.
    auto same = learning::configure_learning(store, file, std::nullopt, false);
    // Neither the switch nor the contents change here, but unlike a repeated selection a configure
    // call counts as a change.
    EXPECT_EQ(same->revision, 4u);
    EXPECT_TRUE(same->enabled);
    // The one context comes from the pick after the file was removed; the earlier picks went with
    // the file.
    EXPECT_EQ(same->contexts.size(), 1u);
}

TEST_F(LearningStore, ExhaustedCountersAndFailedSavesChangeNothing) {
    CompletionLearningState state;
    // One more than the largest 64-bit value would wrap to 0 and put the revision backwards, so
    // the change is refused instead.
    state.revision = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(learning::save_completion_learning_state(file, state));
    EXPECT_EQ(pick(1, 1, 1).error(), "Completion learning revision is exhausted.");
    // A reset does not start the revisions again, so even that is refused once they are used up.
    EXPECT_EQ(learning::configure_learning(store, file, true, true).error(), "Completion learning revision is exhausted.");

    // The first store has already taken in the largest revision and would go on refusing for that
    // reason. A new one is needed to reach the check on the sequence.
    learning::CompletionLearning other;
    state.revision = 1;
    state.contexts.push_back({id(1, '5'), id(1, '6'), std::numeric_limits<std::uint64_t>::max(), {}, {}});
    ASSERT_TRUE(learning::save_completion_learning_state(file, state));
    EXPECT_EQ(learning::record_selection(other, file, {id(1, '5'), id(1, '6'), id(1, '7'), id(1, '8')}).error(),
              "Completion learning sequence is exhausted.");
    EXPECT_EQ(*learning::load_completion_learning_state(file), state);
    // Reading the file raised the highest number to 1. The refused selection did not claim
    // revision 2, so no number is skipped.
    EXPECT_EQ(**other.highest_revision.lock(), 1u);
}

TEST_F(LearningStore, ResetRecoversFromAnUnreadableFileAndKeepsTheSwitch) {
    // Hands out revision 1 and switches learning off, so the recovery below can show which of the
    // two outlives the damaged file.
    ASSERT_TRUE(learning::configure_learning(store, file, false, false));
    testing::write_file(file, "{ not json");
    const char* broken = "Completion learning data is invalid. Reset learned completions to recover.";
    EXPECT_EQ(learning::load_learning(store, file).error(), broken);
    // Changing the switch alone must keep the contexts, so it needs a readable file; only a reset
    // can do without one.
    EXPECT_EQ(learning::configure_learning(store, file, true, false).error(), broken);
    EXPECT_EQ(pick(1, 1, 1).error(), broken);
    auto reset = learning::configure_learning(store, file, std::nullopt, true);
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_EQ(reset->revision, 2u);  // above the highest revision handed out, not from the lost file
    EXPECT_TRUE(reset->enabled);     // the default state's switch: the old one could not be read
    EXPECT_TRUE(reset->contexts.empty());
    EXPECT_EQ(testing::mode_of(file), 0600u);

    ASSERT_TRUE(pick(1, 1, 1));
    // With a readable file the switch and the reset are applied in one call, so the state is both
    // off and empty.
    auto cleared = learning::configure_learning(store, file, false, true);
    EXPECT_FALSE(cleared->enabled);
    EXPECT_TRUE(cleared->contexts.empty());
    EXPECT_TRUE(cleared->seen.empty());
}

TEST_F(LearningStore, AHolderThatThrowsLeavesTheStoreUnavailable) {
    // The exception leaves while the number is held, after which the store can no longer vouch for
    // it. From then on each operation is refused, a reset included.
    EXPECT_THROW((void)store.highest_revision.with([](std::uint64_t&) -> int { throw std::runtime_error("gone"); }),
                 std::runtime_error);
    EXPECT_EQ(learning::load_learning(store, file).error(), "Completion learning is unavailable.");
    EXPECT_EQ(pick(1, 1, 1).error(), "Completion learning is unavailable.");
    EXPECT_EQ(learning::configure_learning(store, file, true, true).error(), "Completion learning is unavailable.");
    // The refusal comes before any save, so no file has appeared.
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace sorvel
