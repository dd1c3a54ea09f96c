/*
 * Validates the tables, foreign keys and search path of a request and turns them into one compact
 * JSON object. Validation runs in full before any JSON is built, names first and counts second,
 * and the finished object is then serialised once to measure it. Any failure gives a fixed
 * sentence and no partial context.
 */
#include "ai/prompts/schema_context.hpp"

#include <algorithm>

namespace sorvel::ai {
namespace {

using nlohmann::json;

bool no_nul(const std::string& text) { return text.find('\0') == std::string::npos; }
// Sizes are in bytes. A name must not be empty, whereas the types, comments and enum values
// checked by text_ok may be.
bool name_ok(const std::string& text) { return !text.empty() && text.size() <= 1024 && no_nul(text); }
bool text_ok(const std::string& text, std::size_t limit) { return text.size() <= limit && no_nul(text); }
bool comment_ok(const std::optional<std::string>& comment) { return !comment || text_ok(*comment, 5000); }

// Checks a table by itself; the number of columns is left to build_schema_context, which counts
// them over all tables.
bool table_ok(const model::TableInfo& table) {
    if (!name_ok(table.schema) || !name_ok(table.name) || !text_ok(table.kind, 64) || !comment_ok(table.comment)) return false;
    if (table.unique_keys.size() > 16) return false;
    for (const auto& key : table.unique_keys) {
        if (key.empty() || key.size() > 64) return false;
        for (const auto& name : key) {
            if (!name_ok(name)) return false;
            // A unique key may only name columns the table lists, compared exactly, so the
            // uniqueKeys member never mentions a column that is absent from the table's rows.
            const bool known = std::ranges::any_of(table.columns, [&](const model::ColumnInfo& c) { return c.name == name; });
            if (!known) return false;
        }
    }
    for (const auto& column : table.columns) {
        if (!name_ok(column.name) || !text_ok(column.data_type, 4096) || !comment_ok(column.comment)) return false;
        if (column.enum_values.size() > 64) return false;
        if (!std::ranges::all_of(column.enum_values, [](const std::string& v) { return text_ok(v, 256); })) return false;
    }
    return true;
}

// Only the form of the names is checked. The tables are not looked up among those supplied, so a
// key may refer to one outside the request.
bool foreign_key_ok(const model::ForeignKeyInfo& key) {
    if (!name_ok(key.schema) || !name_ok(key.table) || !name_ok(key.referenced_schema) || !name_ok(key.referenced_table)) {
        return false;
    }
    auto names_ok = [](const std::vector<std::string>& names) {
        return names.size() <= 64 && std::ranges::all_of(names, name_ok);
    };
    return names_ok(key.columns) && names_ok(key.referenced_columns);
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

// An indent of -1 keeps everything on one line, and false leaves non-ASCII characters unescaped.
// The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw.
std::string compact_json(const nlohmann::json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::expected<json, std::string> build_schema_context(const std::vector<model::TableInfo>& tables,
                                                      const std::vector<model::ForeignKeyInfo>& foreign_keys,
                                                      const std::vector<std::string>& search_path,
                                                      const std::optional<std::string>& connection_id) {
    // Identifiers first, so a request breaking both kinds of rule hears about its names.
    if (!std::ranges::all_of(tables, table_ok) || !std::ranges::all_of(foreign_keys, foreign_key_ok)) {
        return std::unexpected(std::string(context_invalid_identifiers));
    }
    // Columns are counted over all tables: 21 tables of 20 columns make 420 and are refused,
    // although no single table is large.
    std::size_t columns = 0;
    for (const auto& table : tables) columns += table.columns.size();
    const bool counts_ok = foreign_keys.size() <= context_max_foreign_keys && tables.size() <= context_max_tables &&
                           columns <= context_max_columns && search_path.size() <= context_max_search_path &&
                           std::ranges::all_of(search_path, [](const std::string& s) { return text_ok(s, 1024); }) &&
                           (!connection_id || (!connection_id->empty() && connection_id->size() <= 64));
    if (!counts_ok) return std::unexpected(std::string(context_over_limits));

    json table_rows = json::array();
    json annotations = json::array();
    json unique_keys = json::array();
    for (const auto& table : tables) {
        json rows = json::array();
        json column_notes = json::array();
        for (const auto& column : table.columns) {
            // Columns are positional arrays whose meaning is given once by tableFormat, which
            // saves repeating member names for each column. The order here must match that
            // description.
            rows.push_back(json::array({column.name, column.data_type, column.nullable, column.primary_key}));
            if (column.comment || !column.enum_values.empty()) {
                // A braced list made only of name-value pairs becomes a JSON object, which is why
                // the rows above call json::array explicitly. Only columns with a comment or enum
                // values get a note.
                column_notes.push_back({{"column", column.name},
                                        {"description", optional_text(column.comment)},
                                        {"enumValues", column.enum_values},
                                        {"enumValuesTruncated", column.enum_values_truncated}});
            }
        }
        table_rows.push_back(json::array({table.schema, table.name, std::move(rows)}));
        // One column note is enough for an entry even if the table has no comment; its description
        // is then null.
        if (table.comment || !column_notes.empty()) {
            annotations.push_back({{"columns", std::move(column_notes)},
                                   {"description", optional_text(table.comment)},
                                   {"schema", table.schema},
                                   {"table", table.name}});
        }
        // A table whose keys were cut off is listed even when no key remains, so that the
        // truncation itself is visible.
        if (!table.unique_keys.empty() || table.unique_keys_truncated) {
            unique_keys.push_back({{"keys", table.unique_keys},
                                   {"schema", table.schema},
                                   {"table", table.name},
                                   {"truncated", table.unique_keys_truncated}});
        }
    }
    json key_rows = json::array();
    for (const auto& key : foreign_keys) {
        // The order must match foreignKeyFormat below, as the rows carry no names of their own.
        key_rows.push_back(json::array(
            {key.schema, key.table, key.columns, key.referenced_schema, key.referenced_table, key.referenced_columns}));
    }
    json context = {
        {"tableFormat", json::array({"schema", "table", json::array({"column", "type", "nullable", "primaryKey"})})},
        {"tables", std::move(table_rows)},
        {"foreignKeyFormat",
         json::array({"schema", "table", "columns", "referencedSchema", "referencedTable", "referencedColumns"})},
        {"foreignKeys", std::move(key_rows)},
        {"searchPath", search_path},
    };
    // The two optional members are left out when empty rather than sent as empty arrays, which
    // saves bytes.
    if (!annotations.empty()) context["annotations"] = std::move(annotations);
    if (!unique_keys.empty()) context["uniqueKeys"] = std::move(unique_keys);
    // Measured on the serialised text, so escapes, punctuation and the format descriptions count
    // towards the 32,000 bytes.
    if (compact_json(context).size() > context_max_bytes) return std::unexpected(std::string(context_too_large));
    return context;
}

}  // namespace sorvel::ai
