#pragma once

// The limits of what a SQL tab keeps besides its text: recovered grid edits
// and pinned results.

#include <cstddef>
#include <expected>
#include <string>

#include "model/workspace.hpp"

namespace sorvel::workspace {

inline constexpr std::size_t max_document_bytes = 2 * 1024 * 1024;  // tab SQL, history SQL, pinned SQL
inline constexpr std::size_t max_recovered_edit_sets = 128;
inline constexpr std::size_t max_recovered_edits_bytes = 8 * 1024 * 1024;  // per tab and per project
inline constexpr std::size_t max_edit_columns = 1600;
inline constexpr std::size_t max_edit_rows = 5000;
inline constexpr std::size_t max_edit_changes = 5000;
inline constexpr std::size_t max_pinned_results = 128;
inline constexpr std::size_t max_caption_bytes = 1024;
inline constexpr std::size_t max_restore_reason_bytes = 4096;
inline constexpr std::size_t max_source_target_bytes = 16'384;

inline constexpr const char* invalid_pinned_settings =
    "A pinned result contains invalid or oversized restoration settings.";
inline constexpr const char* oversized_source_target = "A pinned result contains an oversized connection identity.";
inline constexpr const char* invalid_source_target = "A pinned result contains an invalid connection identity.";
inline constexpr const char* source_target_with_password =
    "Pinned result settings must not contain connection passwords.";
inline constexpr const char* inconsistent_pinned_query = "A pinned result must retain its original query consistently.";

bool recovered_edits_within_limits(const model::RecoveredGridEdits& edits);

// Fails with the sentence of the first limit the pinned result breaks (its
// id's uniqueness is the caller's).
std::expected<void, std::string> check_pinned_result(const model::PinnedResultRecipe& recipe);

}  // namespace sorvel::workspace
