// The chat's catalog work on large catalogs: ranking for cloud and installed
// models, the inspection's search, the lexical matches and the discovery
// chunks, on 1,000, 10,000 and 50,000 relations of 8 columns with one
// foreign key each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "ai/chat/external/catalog_search.hpp"
#include "query_builder/table_discovery.hpp"

namespace {

using sorvel::model::ColumnInfo;
using sorvel::model::ForeignKeyInfo;
using sorvel::model::TableInfo;

// With five sorted times, index 5 / 2 = 2 is the true middle; an even count would take the upper
// of two.
constexpr int runs = 5;

// The keys name their relations by schema and name, not by position or pointer, so `relations` can
// be copied or cut to a prefix without touching them.
struct Catalog {
    std::vector<TableInfo> relations;
    std::vector<ForeignKeyInfo> foreign_keys;
};

// Everything derives from the index, so a count gives the same catalog on every run. Relation 11
// is schema_11.payment_11, its comment "Rows of account records" and its second column
// shipment_value_1.
Catalog make_catalog(std::size_t count) {
    static const char* words[] = {"order", "customer", "invoice", "payment", "shipment", "product", "account", "event"};
    Catalog catalog;
    for (std::size_t i = 0; i < count; ++i) {
        TableInfo table;
        table.schema = "schema_" + std::to_string(i % 40);
        table.name = std::string(words[i % 8]) + "_" + std::to_string(i);
        table.kind = "table";
        table.comment = "Rows of " + std::string(words[(i + 3) % 8]) + " records";
        for (int c = 0; c < 8; ++c) {
            ColumnInfo column;
            // Offsets 1 to 7 go through the seven words other than the table's own, so a word
            // searched for turns up in the columns of tables named after something else.
            column.name = c == 0 ? "id" : std::string(words[(i + c) % 8]) + "_value_" + std::to_string(c);
            column.data_type = c == 0 ? "bigint" : "numeric(12,2)";
            column.nullable = c != 0;
            column.primary_key = c == 0;
            table.columns.push_back(std::move(column));
        }
        catalog.relations.push_back(std::move(table));
        if (i > 0) {
            // Halving the index makes a tree: relations 2 and 3 point to 1, 4 and 5 to 2. The
            // parent always comes earlier, so it exists already, and relation 0 has no key. The
            // reference is taken after the push_back, which may move the elements.
            const auto& parent = catalog.relations[i / 2];
            catalog.foreign_keys.push_back(
                {catalog.relations[i].schema, catalog.relations[i].name, {"id"}, parent.schema, parent.name, {"id"}});
        }
    }
    return catalog;
}

// Times `work` as a whole, including the release of the temporaries it makes. The callers' lambdas
// hand their result out through a captured variable, overwritten on each run, so the printed count
// is the last run's and not a sum.
template <class F>
double median_ms(F&& work) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto started = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    sorvel::benchmarks::print_machine();
    std::printf("| relations | rank_catalog_relations | search_catalog (3 terms) | render_lexical_matches | "
                "build_catalog_chunks |\n|---|---|---|---|---|\n");
    for (std::size_t count : {1'000u, 10'000u, 50'000u}) {
        // Built once per size, outside the timed calls.
        const auto catalog = make_catalog(count);
        sorvel::ai::ChatRequest request;
        request.messages = {{sorvel::ai::ChatRole::user, "Show the total payment value per customer for last month"}};
        request.current_sql = "select * from schema_3.invoice_" + std::to_string(count / 3);
        request.search_path = {"schema_1", "public"};
        std::size_t kept = 0;
        const double rank = median_ms([&] {
            kept = sorvel::ai::rank_catalog_relations(request, catalog.relations, catalog.foreign_keys).tables.size();
        });
        std::size_t matched = 0;
        const double search = median_ms([&] {
            matched = sorvel::ai::search_catalog(catalog.relations, {"payment", "customer_id", "shipment"})["matchedRelations"]
                          .get<std::size_t>();
        });
        std::size_t lexical = 0;
        const double matches = median_ms([&] {
            lexical = sorvel::ai::render_lexical_matches(catalog.relations, {"total payment value per customer"}).size();
        });
        bool chunked = false;
        const double chunks = median_ms([&] {
            // No value means the catalog was refused as too large; the time in that row is then
            // the time to the refusal, not that of a full chunking.
            chunked = sorvel::query_builder::build_catalog_chunks(catalog.relations, catalog.foreign_keys).has_value();
        });
        std::printf("| %zu | %.1f ms (%zu kept) | %.1f ms (%zu matched) | %.1f ms (%zu bytes) | %.1f ms (%s) |\n", count,
                    rank, kept, search, matched, matches, lexical, chunks, chunked ? "chunked" : "refused: too large");
    }

    // The largest catalog that still fits the discovery chunks, chunked in full.
    const auto catalog = make_catalog(1'000);
    // A binary search for the largest prefix that fits. It takes for granted that one relation
    // fits, as a count of 1 is never tried, and that a prefix fits whenever a longer one does.
    std::size_t low = 1, high = catalog.relations.size();
    // The foreign keys are passed whole for every count, so some name relations beyond the prefix;
    // only the relations vary between tries.
    const auto fits = [&](std::size_t count) {
        const std::vector<TableInfo> relations(catalog.relations.begin(), catalog.relations.begin() + static_cast<std::ptrdiff_t>(count));
        return sorvel::query_builder::build_catalog_chunks(relations, catalog.foreign_keys).has_value();
    };
    while (low < high) {
        // Rounded up so that the range shrinks each time: with low 1 and high 2 the middle is 2,
        // and either answer ends the loop. Rounded down it would be 1, and a fit would leave low
        // where it was for ever.
        const std::size_t middle = (low + high + 1) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    const std::vector<TableInfo> largest(catalog.relations.begin(), catalog.relations.begin() + static_cast<std::ptrdiff_t>(low));
    std::size_t chunk_count = 0;
    const double chunked = median_ms([&] {
        // Reads the value without a check, relying on the search: these are the same relations and
        // keys that `fits` was asked about.
        chunk_count = sorvel::query_builder::build_catalog_chunks(largest, catalog.foreign_keys)->size();
    });
    std::printf("\nbuild_catalog_chunks on the largest catalog that fits (%zu relations): %.2f ms, %zu chunks\n", low,
                chunked, chunk_count);
    return 0;
}
