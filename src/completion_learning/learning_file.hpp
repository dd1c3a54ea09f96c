#pragma once

// completion-learning.json: which completion candidates the user accepted in
// which context, as opaque 32-hex-digit identifiers and counters. Read
// strictly with a size cap, written atomically with mode 0600. Every failure
// is one sentence (or the system's own error text).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_form.hpp"

namespace sorvel::completion_learning {

inline constexpr std::string_view learning_file_name = "completion-learning.json";
inline constexpr std::uint32_t learning_version = 1;
inline constexpr std::size_t max_learning_bytes = 2'097'152;
inline constexpr std::size_t max_contexts = 256;
inline constexpr std::size_t max_seen = 64;
inline constexpr std::size_t max_recent = 7;
inline constexpr std::size_t max_values = 64;
inline constexpr std::size_t learning_id_length = 32;

// One candidate of a context and the context's sequence at its last selection.
struct SelectionValue {
    std::string candidate;
    std::uint64_t last_used = 0;

    bool operator==(const SelectionValue&) const = default;
};

// One learned situation: where (scope) and what syntactic context.
struct SelectionContext {
    std::string scope;
    std::string context;
    std::uint64_t sequence = 0;
    std::vector<std::string> recent;     // oldest first, repetitions kept
    std::vector<SelectionValue> values;  // least recently selected first

    bool operator==(const SelectionContext&) const = default;
};

// The root of the file, every command's reply and the change event's payload.
struct CompletionLearningState {
    std::uint32_t version = learning_version;
    std::uint64_t revision = 0;
    bool enabled = true;
    std::vector<SelectionContext> contexts;  // least recently used first
    std::vector<std::string> seen;           // selection ids, oldest first

    bool operator==(const CompletionLearningState&) const = default;

    // The compact form: no white space anywhere, members in declared order.
    std::string serialize() const;
};

// Exactly 32 characters, each 0-9 or a-f.
bool is_learning_id(std::string_view text);

// completion-learning.json in the application data directory of `identifier`.
std::expected<std::filesystem::path, std::string> completion_learning_path(std::string_view identifier);

// The state as read, in file order, or the default state when the file does
// not exist. Never creates or changes anything.
std::expected<CompletionLearningState, std::string> load_completion_learning_state(const std::filesystem::path& path);

// Replaces the file atomically (temporary sibling, synced, renamed over it).
std::expected<void, std::string> save_completion_learning_state(const std::filesystem::path& path,
                                                                const CompletionLearningState& state);

}  // namespace sorvel::completion_learning

namespace sorvel::model {
template <>
struct Form<completion_learning::SelectionValue> : RecordForm<completion_learning::SelectionValue> {};
extern template struct RecordForm<completion_learning::SelectionValue>;
template <>
struct Form<completion_learning::SelectionContext> : RecordForm<completion_learning::SelectionContext> {};
extern template struct RecordForm<completion_learning::SelectionContext>;
template <>
struct Form<completion_learning::CompletionLearningState> : RecordForm<completion_learning::CompletionLearningState> {};
extern template struct RecordForm<completion_learning::CompletionLearningState>;
}  // namespace sorvel::model
