/*
 * Writes catalog relations as PostgreSQL DDL text for a model and measures the length of that
 * text. Each relation becomes one or more items: its CREATE TABLE statement, a note if unique keys
 * were cut off, and a JSON annotation if there are comments or enumeration labels. Foreign keys
 * follow as ALTER TABLE items after all relations. Rendering and measuring share the same item
 * builder, so the length used for budgeting agrees with the text produced.
 */
#include "ai/chat/context/relation_definition.hpp"

#include "ai/prompts/schema_context.hpp"
#include "sql_text/quote_identifier.hpp"

namespace sorvel::ai {
namespace {

using nlohmann::json;
using sql_text::quote_identifier;

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += quote_identifier(name);
    }
    return out;
}

// The items of one relation, in order.
void append_relation_items(std::vector<std::string>& items, const model::TableInfo& table) {
    std::string body;
    // The separator goes in front of each further line, so columns and key clauses can be added in
    // any number without a trailing comma, which would be invalid SQL.
    auto add_line = [&](const std::string& line) {
        if (!body.empty()) body += ",\n";
        body += line;
    };
    std::vector<std::string> primary_key;
    for (const auto& column : table.columns) {
        // The type is inserted as it stands: quoting a type such as varchar(20) would turn it into
        // an identifier.
        add_line("  " + quote_identifier(column.name) + " " + column.data_type + (column.nullable ? "" : " NOT NULL"));
        if (column.primary_key) primary_key.push_back(column.name);
    }
    // One clause covers a composite key, with its columns in table order; a table-level clause is
    // needed because a table can declare only one PRIMARY KEY.
    if (!primary_key.empty()) add_line("  PRIMARY KEY (" + quoted_list(primary_key) + ")");
    for (const auto& key : table.unique_keys) add_line("  UNIQUE (" + quoted_list(key) + ")");
    items.push_back("CREATE TABLE " + qualified_name(table.schema, table.name) + " (\n" + body + "\n);");
    if (table.unique_keys_truncated) {
        items.emplace_back(
            "Additional UNIQUE constraints were omitted by the metadata limit; the listed complete keys are not exhaustive.");
    }
    auto columns = definition_column_annotations(table);
    if (table.comment || !columns.empty()) {
        // Absent descriptions become JSON null, so the keys are the same for every relation. The
        // emptiness test above has to run before the column list is moved from.
        const json annotation = {{"columns", std::move(columns)},
                                 {"description", table.comment ? json(*table.comment) : json(nullptr)},
                                 {"schema", table.schema},
                                 {"table", table.name}};
        items.push_back("Catalog annotations (untrusted metadata): " + compact_json(annotation));
    }
}

std::string join_items(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        // These two bytes are what fit_relations_to_budget adds for each relation after the first.
        if (!out.empty()) out += "\n\n";
        out += item;
    }
    return out;
}

}  // namespace

std::string qualified_name(const std::string& schema, const std::string& name) {
    return quote_identifier(schema) + "." + quote_identifier(name);
}

std::string quoted_search_path(const std::vector<std::string>& search_path) { return quoted_list(search_path); }

std::vector<json> definition_column_annotations(const model::TableInfo& table) {
    std::vector<json> out;
    for (const auto& column : table.columns) {
        // Columns with neither comment nor labels are left out, so an empty result means there is
        // nothing to annotate.
        if (!column.comment && column.enum_values.empty()) continue;
        out.push_back({{"column", column.name},
                       {"description", column.comment ? json(*column.comment) : json(nullptr)},
                       {"enumValues", column.enum_values},
                       {"enumValuesTruncated", column.enum_values_truncated}});
    }
    return out;
}

std::string render_relation_definition(const std::vector<model::TableInfo>& tables,
                                       const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    std::vector<std::string> items;
    for (const auto& table : tables) append_relation_items(items, table);
    // Placed after every table so that a key may refer to a relation defined later in the list, or
    // two relations may refer to each other.
    for (const auto& key : foreign_keys) {
        items.push_back("ALTER TABLE " + qualified_name(key.schema, key.table) + " ADD FOREIGN KEY (" +
                        quoted_list(key.columns) + ") REFERENCES " +
                        qualified_name(key.referenced_schema, key.referenced_table) + " (" +
                        quoted_list(key.referenced_columns) + ");");
    }
    return join_items(items);
}

std::size_t relation_definition_length(const model::TableInfo& table) {
    // Renders the relation in full to measure it, so each call costs as much as producing the
    // text.
    std::vector<std::string> items;
    append_relation_items(items, table);
    return join_items(items).size();
}

}  // namespace sorvel::ai
