#pragma once

// Which texts may be replayed for "Export all": one read-only query, proven
// from its tokens alone, replayed without its terminator.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_text/scanner.hpp"

namespace sorvel::sql_text {

// The re-runnable form of a single read-only statement.
struct ExportRecipe {
    std::string query;  // empty: the export builds its query from `first_run_sql`
    std::string search_path;
    std::vector<std::string> column_names;
    std::vector<std::string> parameters;
    std::optional<std::string> first_run_sql;
};

// The text to replay, or nothing when the text does not qualify.
std::optional<std::string> build_export_recipe(const ScannedText& scanned);

// The byte lengths of all the recipe's texts added up.
std::size_t recipe_text_size(const ExportRecipe& recipe);

}  // namespace sorvel::sql_text
