#pragma once

// Whether the re-run recipe of a saved grid page may be run again: one plain
// pageable SELECT, bounded texts, paging and filters.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "model/grid_restore.hpp"

namespace sorvel::workspace {

inline constexpr std::size_t max_restore_sql_bytes = 2'000'000;
inline constexpr std::size_t max_restore_search_path_bytes = 65'536;
inline constexpr std::uint64_t max_restore_offset = 1'000'000'000;
inline constexpr std::uint32_t max_restore_limit = 5000;
inline constexpr std::size_t max_restore_filters = 64;
inline constexpr std::size_t max_restore_sorts = 1664;

inline constexpr const char* restore_unsafe =
    "The saved result cannot be restored safely. Run its original query again.";

// Nothing, or the message of the refusal (the error record holds nothing else).
std::expected<void, std::string> check_pinned_result_restorable(const model::GridRestoreSpec& spec);

}  // namespace sorvel::workspace
