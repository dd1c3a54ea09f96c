// The catalog as discovery chunks, and the tables a selection keeps.

#include <gtest/gtest.h>

#include "query_builder/table_discovery.hpp"
#include "support/catalog_records.hpp"

namespace sorvel::query_builder {
namespace {

using testing::column;
using testing::key;
using testing::table_named;

// Builds a table whose column names are c0, c1 and so on, padded with x up to name_bytes. Padding
// never shortens a name: with the default of 2, c10 keeps its three bytes. The size tests use
// name_bytes to set how long an entry gets.
model::TableInfo table_with(std::string schema, std::string name, std::size_t columns, std::size_t name_bytes = 2) {
    model::TableInfo table = table_named(std::move(schema), std::move(name));
    for (std::size_t i = 0; i < columns; ++i) {
        std::string name_text = "c" + std::to_string(i);
        name_text.resize(std::max(name_text.size(), name_bytes), 'x');
        table.columns.push_back(column(name_text, "text"));
    }
    return table;
}


TEST(TableDiscovery, EntriesCarryIdsColumnsAndReferences) {
    // Fifty columns are split into entries of 24, 24 and 2, and each part repeats the id and
    // references of its table. An id is the position in this vector.
    std::vector<model::TableInfo> tables = {table_with("public", "orders", 50), table_with("public", "customers", 1),
                                            table_with("public", "empty", 0)};
    // The keys of orders cover four cases: another table, itself, a duplicate and a table outside
    // the catalog. The result is [0,1]: sorted by id, without the repeat and without elsewhere.
    std::vector<model::ForeignKeyInfo> keys = {key("orders", "customers"), key("orders", "orders"),
                                               key("orders", "customers"), key("orders", "elsewhere")};
    auto chunks = build_catalog_chunks(tables, keys);
    ASSERT_TRUE(chunks) << chunks.error();
    ASSERT_EQ(chunks->size(), 1u);
    const std::string& text = chunks->front();
    std::vector<std::string> lines;
    // Each entry ends in a newline, the last one too, so the search finds an end for every line.
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].starts_with(R"({"columns":["c0",)"));
    EXPECT_TRUE(lines[0].ends_with(R"("c23"],"id":0,"references":[0,1],"schema":"public","table":"orders"})"));
    EXPECT_TRUE(lines[1].starts_with(R"({"columns":["c24",)"));
    EXPECT_EQ(lines[2], R"({"columns":["c48","c49"],"id":0,"references":[0,1],"schema":"public","table":"orders"})");
    EXPECT_EQ(lines[3], R"({"columns":["c0"],"id":1,"references":[],"schema":"public","table":"customers"})");
    EXPECT_EQ(lines[4], R"({"columns":[],"id":2,"references":[],"schema":"public","table":"empty"})");
    // An empty catalog still gives one chunk, with empty text, rather than no chunks.
    EXPECT_EQ((*build_catalog_chunks({}, {})), std::vector<std::string>{""});
}

TEST(TableDiscovery, ChunksStayUnderTheirSize) {
    // 24 columns of 400 bytes make one entry too large alone.
    auto huge = build_catalog_chunks({table_with("public", "wide", 24, 400)}, {});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), catalog_entry_too_large);

    // Entries of about 1,000 bytes: seven to a chunk; 17 chunks are too many.
    std::vector<model::TableInfo> tables;
    // A name of 36 bytes takes 39 with its quotes and comma, so 24 of them and the other members
    // come to about 1,000 bytes. Eight such entries would pass 8,000, hence seven to a chunk and
    // 112 tables for 16 chunks.
    for (int i = 0; i < 7 * 16; ++i) tables.push_back(table_with("public", "t" + std::to_string(i), 24, 36));
    auto sixteen = build_catalog_chunks(tables, {});
    ASSERT_TRUE(sixteen) << sixteen.error();
    EXPECT_LE(sixteen->size(), max_catalog_chunks);
    for (const auto& chunk : *sixteen) {
        EXPECT_LT(chunk.size(), max_catalog_chunk_bytes);
        EXPECT_TRUE(chunk.ends_with("\n"));
    }
    // 152 entries at seven to a chunk need 22 chunks, well past the limit, and the whole catalog
    // is refused rather than cut short.
    for (int i = 0; i < 40; ++i) tables.push_back(table_with("public", "more" + std::to_string(i), 24, 36));
    auto seventeen = build_catalog_chunks(tables, {});
    ASSERT_FALSE(seventeen);
    EXPECT_EQ(seventeen.error(), catalog_too_large);
}

TEST(TableDiscovery, AnEntryEndingExactlyAtTheLimitStartsANewChunk) {
    // A first line of 4,000 bytes and its newline, then an entry of 3,999 bytes: 8,000 together.
    model::TableInfo first = table_with("public", "a", 1);
    const std::size_t base = std::string(R"({"columns":["x"],"id":0,"references":[],"schema":"public","table":"a"})").size();
    // The one-letter name already counts in base, so a name of 4000 - base + 1 bytes makes the
    // line exactly 4,000 long.
    first.columns[0].name = std::string(4000 - base + 1, 'x');
    model::TableInfo second = first;
    second.name = "b";
    second.columns[0].name.pop_back();
    auto chunks = build_catalog_chunks({first, second}, {});
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 2u);
    EXPECT_EQ((*chunks)[0].size(), 4001u);
    // One byte less gives 4,001 + 3,998 = 7,999, and both entries share a chunk.
    second.columns[0].name.pop_back();
    EXPECT_EQ(build_catalog_chunks({first, second}, {})->size(), 1u);
}

TEST(TableDiscovery, SelectionKeepsTablesAndTheirKeys) {
    std::vector<model::TableInfo> tables = {table_with("public", "orders", 1), table_with("public", "customers", 1),
                                            table_with("public", "items", 1)};
    std::vector<model::ForeignKeyInfo> keys = {key("orders", "customers"), key("items", "orders")};
    // Both vectors are edited in place. The key from items to orders goes because items was not
    // selected, although orders was: a key needs both of its ends.
    keep_selected_tables({0, 1}, tables, keys);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[1].name, "customers");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].table, "orders");
    // The search path is written as a JSON array, so the quote in a"b is escaped, while the chunk
    // is appended as it is. A missing draft is stated as such, keeping its heading.
    EXPECT_EQ(discovery_user_text("Task text", {"public", "a\"b"}, std::nullopt, "line\n"),
              "Task:\nTask text\n\nSearch path (data):\n[\"public\",\"a\\\"b\"]\n\nOptional SQL draft (data):\nNot included"
              "\n\nCatalog chunk (JSON lines):\nline\n");
}

}  // namespace
}  // namespace sorvel::query_builder
