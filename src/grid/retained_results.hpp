#pragma once

// Results kept on the native side under random tokens, per console: full
// copies (rows included, the source of edits) and light copies (no rows,
// the source of paging, description and export), with their memory limits.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grid/results.hpp"
#include "sql_text/export_recipe.hpp"

namespace sorvel::grid {

// One column of an editable result as the inspection read it.
struct ColumnDetail {
    std::string name;
    std::string type_name;
    std::vector<std::string> enum_values;
    std::optional<std::string> array_delimiter;
    bool nullable = false;
    bool has_default = false;
    bool generated = false;
    bool primary_key = false;
    std::string cast_type;  // "schema"."type", for casts of edited values
    std::uint32_t type_oid = 0;
    std::int32_t attribute_number = 0;
};

struct RetainedResult {
    std::string sql;
    std::string search_path;
    std::string table_ref;
    grid::ResultEditInfo edit;
    std::vector<ColumnDetail> column_details;
    std::vector<grid::DisplayRow> rows;
    std::vector<std::string> column_names;
    std::optional<std::string> bound_sql;
    std::optional<grid::ResultPage> page;
    std::uint32_t table_oid = 0;
};

struct RetainedResults {
    std::deque<RetainedResult> full;
    std::deque<RetainedResult> light;
    std::deque<std::pair<std::string, sql_text::ExportRecipe>> export_recipes;
    std::set<std::string> kept;
    bool grid_pending = false;
};

inline constexpr std::uint64_t unkept_results_limit_bytes = 33'554'432;  // 32 MiB
inline constexpr std::uint64_t kept_results_limit_bytes = 134'217'728;   // 128 MiB
inline constexpr std::size_t kept_results_limit = 128;
inline constexpr std::size_t unkept_results_per_queue = 8;
inline constexpr std::size_t max_manage_retain = 128;
inline constexpr std::size_t max_manage_release = 4'096;
inline constexpr std::size_t max_result_id_bytes = 128;
inline constexpr std::size_t export_recipes_limit = 128;
inline constexpr std::uint64_t export_recipes_limit_bytes = 16'777'216;  // 16 MiB
inline constexpr std::size_t result_token_bytes = 24;

inline constexpr std::string_view unkept_budget_sentence =
    "This result exceeds the 32 MiB editing-cache limit. Choose a smaller page or select fewer rows or columns.";
inline constexpr std::string_view kept_budget_sentence =
    "This page would exceed the 128 MiB retained-result limit. Close another retained result or choose a smaller "
    "page.";
inline constexpr std::string_view result_expired_sentence =
    "This result's database session has expired. Execute its query again.";
inline constexpr std::string_view paging_expired_sentence =
    "This result's paging session has expired. Open the table again.";
inline constexpr std::string_view export_expired_sentence =
    "This export session expired. Execute the query again before exporting all rows.";
inline constexpr std::string_view not_editable_sentence =
    "This result is no longer editable. Refresh the result before submitting changes.";
inline constexpr std::string_view pending_grid_changes_sentence =
    "Commit or roll back submitted grid changes before disconnecting or changing projects.";
inline constexpr std::string_view too_many_results_sentence =
    "Too many retained results. Close some results before continuing.";
inline constexpr std::string_view retain_and_release_sentence =
    "A result cannot be retained and released in the same operation.";
inline constexpr std::string_view retained_limit_sentence =
    "Retained results exceed the 128-result or 128 MiB limit. Close a result or choose a smaller page before "
    "continuing.";
inline constexpr std::string_view recipe_too_large_sentence = "The query is too large to retain an export recipe.";

// 24 random bytes as 48 lower-case hex digits.
std::string new_result_token();

std::uint64_t record_size(const RetainedResult& result);
std::uint64_t row_size(std::span<const grid::DisplayRow> rows);
std::uint64_t entry_size(const RetainedResult& result);
std::uint64_t new_result_size(const RetainedResult& result);

// Nothing, or the sentence why the result cannot be retained.
std::optional<std::string> check_result_budget(const RetainedResults& store, const RetainedResult& result);
void retain_result(RetainedResults& store, RetainedResult result);
void enforce_result_budget(RetainedResults& store);
void remove_results_by_token(RetainedResults& store, std::string_view token);
void drop_page_entries(std::deque<RetainedResult>& full, std::string_view page_token);
std::uint64_t kept_results_size(const RetainedResults& store, const std::set<std::string>& ids,
                                std::optional<std::string_view> excluded);

std::expected<RetainedResult, std::string> find_result_by_id(const RetainedResults& store, std::string_view id);
std::expected<RetainedResult, std::string> find_paging_session(const RetainedResults& store, std::string_view token);
std::expected<sql_text::ExportRecipe, std::string> find_export_recipe(const RetainedResults& store, std::string_view token);
// Only full copies hold the rows a submission matches against.
std::expected<RetainedResult, std::string> find_editable_result(const RetainedResults& store, std::string_view token);
std::optional<std::string> pending_grid_changes_error(const RetainedResults& store);

// The edit rows are stale once the transaction ended.
void drop_full_copies(RetainedResults& store);
// A closed, replaced or lost session takes everything with it.
void clear_console_results(RetainedResults& store);

std::expected<std::string, std::string> store_export_recipe(RetainedResults& store,
                                                            sql_text::ExportRecipe recipe);

// The store side of `manage_grid_results`: the new kept set, releases and trim.
std::expected<void, std::string> manage_results(RetainedResults& store, std::span<const std::string> retain,
                                                std::span<const std::string> release);

}  // namespace sorvel::grid
