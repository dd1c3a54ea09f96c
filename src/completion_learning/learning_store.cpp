/*
 * Loads, updates and saves the learned completions while handing out rising revision numbers. Each
 * public call holds the lock on highest_revision from before the load until it returns, so calls
 * sharing a store cannot overwrite one another's changes. The two that write take a new revision,
 * change the state in memory and save it, and raise the shared number to the new one once the save
 * has succeeded. A failed save therefore uses up no revision.
 */
#include "completion_learning/learning_store.hpp"
#include "common/sentence_with.hpp"

#include <algorithm>
#include <limits>

namespace sorvel::completion_learning {
namespace {

// Counters stop at this value with an error, because one more step would wrap them to 0 and make
// new states look old.
constexpr std::uint64_t last_number = std::numeric_limits<std::uint64_t>::max();


// Keeps the last `limit` elements.
template <class T>
void keep_last(std::vector<T>& items, std::size_t limit) {
    // Elements leave from the front, so the lists must be kept oldest first: eight entries with a
    // limit of 7 lose the first one.
    if (items.size() > limit) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(limit));
}

// Raises the process's highest revision to the state's and gives the state
// the next one; false when no revision is left.
bool next_revision(std::uint64_t& highest, CompletionLearningState& state) {
    // With highest 5 and a state read at revision 3, the state gets 6 while highest stays 5 until
    // the caller has saved.
    highest = std::max(highest, state.revision);
    if (highest == last_number) return false;
    state.revision = highest + 1;
    return true;
}

// Applies the selection to its context; false when its sequence cannot grow.
bool learn(CompletionLearningState& state, const Selection& selection) {
    auto found = std::find_if(state.contexts.begin(), state.contexts.end(), [&](const SelectionContext& c) {
        return c.scope == selection.scope && c.context == selection.context;
    });
    SelectionContext context;
    if (found != state.contexts.end()) {
        // Tested before anything is moved, so a refused selection leaves the contexts and the seen
        // list untouched.
        if (found->sequence == last_number) return false;
        // Taken out here and appended again below, which moves the context to the most recently
        // used end, the one keep_last spares.
        context = std::move(*found);
        state.contexts.erase(found);
    } else {
        context.scope = selection.scope;
        context.context = selection.context;
    }
    const std::uint64_t sequence = ++context.sequence;
    context.recent.push_back(selection.candidate);
    keep_last(context.recent, max_recent);
    // Dropping the candidate's older entry keeps candidates unique, as check_limits demands on the
    // next load. Age is counted in selections within this context: at sequence 30 a value last
    // used at 10 has age 20, and goes if that reaches forget_after.
    std::erase_if(context.values, [&](const SelectionValue& value) {
        return value.candidate == selection.candidate || sequence - value.last_used >= forget_after;
    });
    context.values.push_back({selection.candidate, sequence});
    keep_last(context.values, max_values);
    state.contexts.push_back(std::move(context));
    keep_last(state.contexts, max_contexts);
    state.seen.push_back(selection.selection_id);
    keep_last(state.seen, max_seen);
    return true;
}

}  // namespace

// Raises the revision only in the reply, without rewriting the file: if 9 was handed out and the
// file says 4, the caller sees 9.
std::expected<CompletionLearningState, std::string> load_learning(CompletionLearning& store,
                                                                  const std::filesystem::path& path) {
    auto highest = store.highest_revision.lock();
    if (!highest) return text::failure(learning_unavailable);
    auto state = load_completion_learning_state(path);
    if (!state) return state;
    **highest = std::max(**highest, state->revision);
    // Never older than a revision already handed out, even when the file was replaced by an older copy.
    state->revision = **highest;
    return state;
}

std::expected<CompletionLearningState, std::string> record_selection(CompletionLearning& store,
                                                                     const std::filesystem::path& path,
                                                                     const Selection& selection) {
    // Checked before the lock and the load, so bad identifiers cost no file access and cannot end
    // up in a file that the next load would refuse.
    if (!is_learning_id(selection.scope) || !is_learning_id(selection.context) || !is_learning_id(selection.candidate) ||
        !is_learning_id(selection.selection_id)) {
        return text::failure(identifiers_invalid);
    }
    auto highest = store.highest_revision.lock();
    if (!highest) return text::failure(learning_unavailable);
    auto state = load_completion_learning_state(path);
    if (!state) return state;
    // A selection delivered twice counts once.
    if (!state->enabled || std::ranges::find(state->seen, selection.selection_id) != state->seen.end()) return state;
    // Both steps change the loaded copy alone, so returning on a failure leaves the file as it
    // was.
    if (!next_revision(**highest, *state)) return text::failure(revision_exhausted);
    if (!learn(*state, selection)) return text::failure(sequence_exhausted);
    if (auto saved = save_completion_learning_state(path, *state); !saved) return std::unexpected(std::move(saved.error()));
    **highest = state->revision;
    return state;
}

std::expected<CompletionLearningState, std::string> configure_learning(CompletionLearning& store,
                                                                       const std::filesystem::path& path,
                                                                       std::optional<bool> enabled, bool reset) {
    auto highest = store.highest_revision.lock();
    if (!highest) return text::failure(learning_unavailable);
    auto state = load_completion_learning_state(path);
    // A reset needs no readable file: it writes a fresh one.
    if (!state && !reset) return state;
    // The fresh state starts at revision 0, but next_revision continues from the shared number:
    // after 7 it becomes 8.
    if (!state) state = CompletionLearningState{};
    if (!next_revision(**highest, *state)) return text::failure(revision_exhausted);
    // Without a value the loaded setting stays, even across a reset; if the file could not be
    // read, the default of enabled applies.
    if (enabled) state->enabled = *enabled;
    if (reset) {
        state->contexts.clear();
        state->seen.clear();
    }
    if (auto saved = save_completion_learning_state(path, *state); !saved) return std::unexpected(std::move(saved.error()));
    **highest = state->revision;
    return state;
}

}  // namespace sorvel::completion_learning
