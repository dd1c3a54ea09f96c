#pragma once

// Reading what a local model answered: one SQL statement, a prose
// explanation, or a list of table ids.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::query_builder {

inline constexpr std::size_t max_answer_bytes = 32'000;
inline constexpr std::size_t max_selected_ids = 24;
inline constexpr std::size_t quoted_answer_characters = 1'000;

inline constexpr std::string_view preview_incomplete = "The model did not produce a complete SQL preview.";
inline constexpr std::string_view preview_unfinished = "The model did not finish its SQL preview.";
inline constexpr std::string_view preview_invalid =
    "The model did not produce a complete SQL preview. Try a more specific request.";
inline constexpr std::string_view explanation_instead_of_sql =
    "The model returned an explanation instead of SQL. Please clarify the request, choose the relevant tables, or "
    "provide the missing values. Model response:";
inline constexpr std::string_view explanation_invalid =
    "The model did not produce a complete explanation. Try explaining a shorter SQL selection.";
inline constexpr std::string_view selection_unreadable =
    "The model could not select tables automatically. Refine the request or choose tables manually.";
inline constexpr std::string_view selection_invalid =
    "The model returned an invalid table selection. Refine the request or choose tables manually.";

// One statement out of an answer, inside a fence or bare; an answer of only comments is refused with itself quoted.
std::expected<std::string, std::string> extract_sql_preview(std::string_view answer);

std::expected<std::string, std::string> check_explanation(std::string_view answer);

// A JSON array of at most 24 ids below `table_count`; duplicates are kept.
std::expected<std::vector<std::uint64_t>, std::string> parse_table_selection(std::string_view answer,
                                                                             std::size_t table_count);

}  // namespace sorvel::query_builder
