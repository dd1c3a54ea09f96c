#pragma once

// The three changes of the learning store, each one critical section under
// the CompletionLearning lock: read the file, change, save. Every change gets
// a revision one above the highest this process knows. Blocking: callers run
// them on the blocking pool.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "completion_learning/learning_file.hpp"
#include "completion_learning/state.hpp"

namespace sorvel::completion_learning {

inline constexpr std::string_view learning_unavailable = "Completion learning is unavailable.";
inline constexpr std::string_view identifiers_invalid = "Completion learning identifiers are invalid.";
inline constexpr std::string_view revision_exhausted = "Completion learning revision is exhausted.";
inline constexpr std::string_view sequence_exhausted = "Completion learning sequence is exhausted.";

// A candidate unused for this many selections of its context is forgotten.
inline constexpr std::uint64_t forget_after = 10'000;

// One accepted completion, as the interface hashed it.
struct Selection {
    std::string scope;
    std::string context;
    std::string candidate;
    std::string selection_id;
};

// The stored state, its revision raised to the highest this process has handed out.
std::expected<CompletionLearningState, std::string> load_learning(CompletionLearning& store,
                                                                  const std::filesystem::path& path);

// Records one selection. Learning switched off, or a selection id seen
// already, answers the state as read and changes nothing.
std::expected<CompletionLearningState, std::string> record_selection(CompletionLearning& store,
                                                                     const std::filesystem::path& path,
                                                                     const Selection& selection);

// Switches learning (when `enabled` is given) and clears what was learned
// (with `reset`, which also recovers from an unreadable file). Always saves.
std::expected<CompletionLearningState, std::string> configure_learning(CompletionLearning& store,
                                                                       const std::filesystem::path& path,
                                                                       std::optional<bool> enabled, bool reset);

}  // namespace sorvel::completion_learning
