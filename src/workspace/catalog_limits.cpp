/*
 * Holds a cached database catalog against fixed size limits and answers only yes or no, without
 * telling which entry failed. catalog_within_limits looks at the target text first, then at the
 * sizes of the lists, and walks the entries last, with one predicate for each kind of object. The
 * first failure ends the work, so an oversized cache is refused before its names are read.
 */
#include "workspace/catalog_limits.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "workspace/stored_text.hpp"

namespace sorvel::workspace {
namespace {

// Compared byte for byte, case included: a table whose kind is "VIEW" or is missing from this list
// makes the whole cache fail.
constexpr std::array<std::string_view, 5> table_kinds{"table", "view", "materialized view", "partitioned table",
                                                      "foreign table"};
constexpr std::array<std::string_view, 4> routine_kinds{"function", "procedure", "aggregate", "window"};

bool is_one_of(std::string_view value, auto const& names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

bool is_name(std::string_view s) { return is_catalog_text(s, max_catalog_name_bytes); }
bool is_nonempty_name(std::string_view s) { return is_nonempty_catalog_text(s, max_catalog_name_bytes); }

bool counts_within_limits(const model::SchemaInfo& schema) {
    if (schema.schemas.size() > max_catalog_schemas || schema.search_path.size() > max_catalog_schemas) return false;
    for (std::size_t count :
         {schema.tables.size(), schema.routines.size(), schema.foreign_keys.size(), schema.types.size()}) {
        if (count > max_catalog_objects) return false;
    }
    // The column limit applies to the catalog as a whole, not to one table: two tables of 150,000
    // columns each make 300,000 and fail. The table count was checked above, so this loop runs at
    // most 20,000 times.
    std::size_t columns = 0;
    for (const auto& table : schema.tables) columns += table.columns.size();
    return columns <= max_catalog_columns;
}

bool table_within_limits(const model::TableInfo& table) {
    if (!is_name(table.schema) || !is_name(table.name) || !is_one_of(table.kind, table_kinds)) return false;
    return std::all_of(table.columns.begin(), table.columns.end(), [](const model::ColumnInfo& column) {
        return is_name(column.name) && is_catalog_text(column.data_type, max_catalog_type_bytes);
    });
}

// A routine may come without a kind; one that is given must be in the list.
bool routine_within_limits(const model::RoutineInfo& routine) {
    return is_name(routine.schema) && is_name(routine.name) &&
           is_catalog_text(routine.arguments, max_routine_arguments_bytes) &&
           is_catalog_text(routine.return_type, max_catalog_type_bytes) &&
           (!routine.kind || is_one_of(*routine.kind, routine_kinds));
}

bool foreign_key_within_limits(const model::ForeignKeyInfo& key) {
    if (!is_nonempty_name(key.schema) || !is_nonempty_name(key.table) || !is_nonempty_name(key.referenced_schema) ||
        !is_nonempty_name(key.referenced_table)) {
        return false;
    }
    if (key.columns.empty() || key.columns.size() > max_key_columns) return false;
    // Columns pair with referenced columns, so a key on two columns that references one is
    // refused. Equal sizes also carry the 1,600 limit over to the second list.
    if (key.referenced_columns.size() != key.columns.size()) return false;
    return std::all_of(key.columns.begin(), key.columns.end(), is_nonempty_name) &&
           std::all_of(key.referenced_columns.begin(), key.referenced_columns.end(), is_nonempty_name);
}

// The kind of a type is bounded in length only, not matched against a list as for tables and
// routines. Its values follow the rule for names.
bool type_within_limits(const model::DatabaseTypeInfo& type) {
    return is_name(type.schema) && is_name(type.name) && is_catalog_text(type.kind, max_type_kind_bytes) &&
           type.values.size() <= max_type_values && std::all_of(type.values.begin(), type.values.end(), is_name);
}

}  // namespace

bool catalog_within_limits(const model::ProjectSchemaCache& cache) {
    if (cache.target.empty() || cache.target.size() > max_cache_target_bytes ||
        text::has_control_character(cache.target)) {
        return false;
    }
    const auto& schema = cache.schema;
    if (!counts_within_limits(schema)) return false;
    // all_of is true for an empty list, so a catalog without any objects passes once its target
    // does.
    return std::all_of(schema.schemas.begin(), schema.schemas.end(), is_name) &&
           std::all_of(schema.search_path.begin(), schema.search_path.end(), is_name) &&
           std::all_of(schema.tables.begin(), schema.tables.end(), table_within_limits) &&
           std::all_of(schema.routines.begin(), schema.routines.end(), routine_within_limits) &&
           std::all_of(schema.foreign_keys.begin(), schema.foreign_keys.end(), foreign_key_within_limits) &&
           std::all_of(schema.types.begin(), schema.types.end(), type_within_limits);
}

}  // namespace sorvel::workspace
