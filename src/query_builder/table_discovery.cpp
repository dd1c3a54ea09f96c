/*
 * Turns a table catalog into numbered JSON lines packed in chunks, builds the user text for one
 * chunk, and cuts the catalog down to the chosen tables. The steps are tied together by a table's
 * position in the tables vector: build_catalog_chunks writes it as the id, and
 * keep_selected_tables reads the selected set as the same positions. The vector must therefore
 * keep its order between the two calls.
 */
#include "query_builder/table_discovery.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "query_builder/local_prompt.hpp"

namespace sorvel::query_builder {
namespace {

using Json = nlohmann::json;
using RelationKey = std::pair<std::string, std::string>;

// An indent of -1 keeps the entry on one line, which the line format relies on. The replace
// handler swaps invalid UTF-8 for the replacement character, where the default handler would
// throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::expected<std::vector<std::string>, std::string> build_catalog_chunks(
    const std::vector<model::TableInfo>& tables, const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    std::map<RelationKey, std::uint64_t> index;
    for (std::size_t i = 0; i < tables.size(); ++i) index[{tables[i].schema, tables[i].name}] = i;  // the last wins

    std::vector<std::string> chunks(1);
    for (std::size_t id = 0; id < tables.size(); ++id) {
        const auto& table = tables[id];
        std::vector<std::uint64_t> references;
        for (const auto& key : foreign_keys) {
            if (key.schema != table.schema || key.table != table.name) continue;
            auto found = index.find({key.referenced_schema, key.referenced_table});
            if (found != index.end()) references.push_back(found->second);
        }
        // Several foreign keys may lead to the same table. Sorting first is needed because unique
        // drops only neighbours: 7, 2, 7 becomes 2, 7.
        std::sort(references.begin(), references.end());
        references.erase(std::unique(references.begin(), references.end()), references.end());

        std::size_t start = 0;
        // The body runs once even for a table without columns, so that table still gets an entry.
        // With 50 columns it writes three entries of 24, 24 and 2 columns, all with the same id.
        do {
            const std::size_t end = std::min(table.columns.size(), start + catalog_entry_columns);
            Json columns = Json::array();
            for (std::size_t c = start; c < end; ++c) columns.push_back(table.columns[c].name);
            Json entry = {{"columns", std::move(columns)}, {"id", id}, {"references", references},
                          {"schema", table.schema}, {"table", table.name}};
            const std::string line = compact(entry);
            // The >= leaves a byte for the newline: 7,999 bytes plus the newline fill a chunk
            // exactly, while 8,000 are refused.
            if (line.size() >= max_catalog_chunk_bytes) return std::unexpected(std::string(catalog_entry_too_large));
            if (chunks.back().size() + line.size() >= max_catalog_chunk_bytes) {
                if (chunks.size() == max_catalog_chunks) return std::unexpected(std::string(catalog_too_large));
                chunks.emplace_back();
            }
            chunks.back() += line;
            chunks.back() += '\n';
            start = end;
        } while (start < table.columns.size());
    }
    return chunks;
}

std::string discovery_user_text(std::string_view prompt, const std::vector<std::string>& search_path,
                                const std::optional<std::string>& current_sql, std::string_view chunk) {
    std::string text = "Task:\n";
    text += prompt;
    text += "\n\nSearch path (data):\n";
    text += compact(Json(search_path));
    text += "\n\nOptional SQL draft (data):\n";
    text += current_sql ? std::string_view(*current_sql) : not_included;
    text += "\n\nCatalog chunk (JSON lines):\n";
    text += chunk;
    return text;
}

void keep_selected_tables(const std::set<std::uint64_t>& selected, std::vector<model::TableInfo>& tables,
                          std::vector<model::ForeignKeyInfo>& foreign_keys) {
    std::vector<model::TableInfo> kept;
    std::set<RelationKey> names;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!selected.contains(i)) continue;
        names.insert({tables[i].schema, tables[i].name});
        kept.push_back(std::move(tables[i]));
    }
    // A key survives only if both of its ends were kept; one that references its own table needs
    // just that table.
    std::erase_if(foreign_keys, [&](const model::ForeignKeyInfo& key) {
        return !names.contains({key.schema, key.table}) || !names.contains({key.referenced_schema, key.referenced_table});
    });
    tables = std::move(kept);
}

}  // namespace sorvel::query_builder
