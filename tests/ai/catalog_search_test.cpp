// Catalog words, search, ranking within the budget, and the lexical matches.
#include <gtest/gtest.h>

#include "ai/chat/external/catalog_search.hpp"

namespace sorvel::ai {
namespace {

using nlohmann::json;

// Every column gets the type "int", which shows up again in the lexical matches; the tests vary
// only the names.
model::TableInfo relation(std::string schema, std::string name, std::vector<std::string> columns = {}) {
    model::TableInfo t;
    t.schema = std::move(schema);
    t.name = std::move(name);
    t.kind = "table";
    for (auto& c : columns) {
        model::ColumnInfo column;
        column.name = std::move(c);
        column.data_type = "int";
        t.columns.push_back(column);
    }
    return t;
}

// A chat of one user message; tests that need SQL, a search path or pinned relations set them
// afterwards.
ChatRequest asking(std::string text) {
    ChatRequest request;
    request.messages = {{ChatRole::user, std::move(text)}};
    return request;
}

// Keeps the selection's order, so comparing the result checks the ranking too.
std::vector<std::string> names_of(const RelationSelection& selection) {
    std::vector<std::string> out;
    for (const auto& t : selection.tables) out.push_back(t.schema + "." + t.name);
    return out;
}

TEST(CatalogWords, WordsMatchesAndMentions) {
    std::set<std::string> seen;
    // "Orders" and "orders" become one lower-case word, and É is lowered as well. The word x12
    // stays, while 420 and ab are dropped along with the filler words.
    EXPECT_EQ(user_request_words("Please show the Orders, orders and ÉTAT of x12 420 ab", seen),
              (std::vector<std::string>{"orders", "état", "x12"}));
    // Case and underscores do not count, so CustomerId and customer_id are the same name.
    EXPECT_TRUE(name_matches_term("CustomerId", "customer_id"));
    EXPECT_TRUE(name_matches_term("shop.orders", "shop"));
    EXPECT_FALSE(name_matches_term("orders", "customer"));
    // An underscore or a dollar sign continues an identifier, so orders_archive and $orders are
    // other names. A dot or a quote ends it, and case is ignored even inside quotes.
    const struct {
        const char* text;
        bool mentioned;
    } mentions[] = {
        {"select * from orders_archive", false},
        {"select * from shop.orders o", true},
        {"select * from \"ORDERS\"", true},
        {"select $orders", false},
    };
    for (const auto& m : mentions) {
        SCOPED_TRACE(m.text);
        EXPECT_EQ(mentions_identifier(m.text, "orders"), m.mentioned);
    }
    // The empty name needs its own answer, because a plain text search finds it everywhere.
    EXPECT_FALSE(mentions_identifier("orders", ""));
}

TEST(CatalogSearch, ScoresEntriesAndTruncation) {
    // Thirty matching columns are more than the 24 an entry lists, so the cut can be seen.
    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back("amount_" + std::to_string(i));
    std::vector<model::TableInfo> catalog = {relation("shop", "orders", {"id", "total"}),
                                             relation("shop", "payments", thirty),
                                             relation("sales", "amount", {"a", "b"}),
                                             relation("shop", "tiny", {"amount"})};
    const auto answer = search_catalog(catalog, {"Amount"});
    // shop.orders has no matching name and is the one left out of the four.
    EXPECT_EQ(answer["matchedRelations"], 3);
    EXPECT_EQ(answer["searchedCatalogRelations"], 4);
    // Concerns the list of relations only; the columns of an entry have their own flags below.
    EXPECT_FALSE(answer["truncated"]);
    // payments: 30 columns x 2; amount: name 4; tiny: 2.
    EXPECT_EQ(answer["relations"][0]["id"], 1);
    EXPECT_EQ(answer["relations"][0]["columns"].size(), 24u);
    EXPECT_TRUE(answer["relations"][0]["columnsTruncated"]);
    EXPECT_TRUE(answer["relations"][0]["matchedColumnsTruncated"]);
    // The id is the relation's position in the catalog, not its rank.
    EXPECT_EQ(answer["relations"][1]["id"], 2);
    // The relation matched by its own name, so it counts no columns but still lists them.
    EXPECT_EQ(answer["relations"][1]["matchedColumnCount"], 0);
    EXPECT_EQ(answer["relations"][1]["columns"], json::parse(R"(["a","b"])"));
    EXPECT_EQ(answer["relations"][2]["id"], 3);

    const auto none = search_catalog(catalog, {"nothing"});
    EXPECT_EQ(none["matchedRelations"], 0);
    EXPECT_TRUE(none["relations"].empty());
    EXPECT_FALSE(none["truncated"]);
}

// A catalog of 120 relations is taken whole. Three more make 123, which forces a ranking and
// leaves three out.
TEST(CatalogRanking, WholeCatalogOrRankedWithinTheBudget) {
    std::vector<model::TableInfo> small;
    for (int i = 0; i < 120; ++i) small.push_back(relation("s", "t" + std::to_string(i), {"a"}));
    auto whole = rank_catalog_relations(asking("anything"), small, {});
    EXPECT_EQ(whole.tables.size(), 120u);
    EXPECT_TRUE(whole.omitted_relations.empty());

    auto big = small;
    big.push_back(relation("a", "customers", {"id", "name"}));
    big.push_back(relation("b", "orders", {"id", "customer_id"}));
    big.push_back(relation("b", "invoices", {"id"}));
    // b.orders.customer_id refers to a.customers.id, so choosing orders should pull customers up.
    model::ForeignKeyInfo key{"b", "orders", {"customer_id"}, "a", "customers", {"id"}};
    auto request = asking("please show the invoices");
    // The first name must not pass for orders; the bare second one is found in schema b through
    // the search path.
    request.current_sql = "select * from b.orders_archive, orders";
    request.search_path = {"b", "a"};
    auto ranked = rank_catalog_relations(request, big, {key});
    ASSERT_EQ(ranked.tables.size(), 120u);
    const auto names = names_of(ranked);
    EXPECT_EQ(names[0], "b.orders");    // named in the SQL
    EXPECT_EQ(names[1], "b.invoices");  // the request's word
    EXPECT_EQ(names[2], "a.customers");  // the neighbour by foreign key
    // The key is kept, as both of its relations were selected.
    EXPECT_EQ(ranked.foreign_keys.size(), 1u);
    EXPECT_EQ(ranked.omitted_relations.size(), 3u);

    auto pinned = asking("x");
    // One valid pin narrows the selection to that relation, and a pin that is not in the catalog
    // is ignored.
    pinned.pinned_relations = {{"b", "invoices"}, {"nowhere", "t"}};
    EXPECT_EQ(names_of(rank_catalog_relations(pinned, big, {key})), (std::vector<std::string>{"b.invoices"}));

    // A relation of 2001 columns does not fit the budget by itself. It is omitted, and the smaller
    // one after it is still taken.
    std::vector<std::string> many(2001, "c");
    for (std::size_t i = 0; i < many.size(); ++i) many[i] += std::to_string(i);
    std::vector<model::TableInfo> wide = {relation("s", "wide", many), relation("s", "ok", {"a"})};
    auto fitted = fit_relations_to_budget({0, 1}, wide, {});
    EXPECT_EQ(names_of(fitted), (std::vector<std::string>{"s.ok"}));
    EXPECT_EQ(fitted.omitted_relations, (std::vector<std::string>{"s.wide"}));
}

TEST(CatalogRanking, ReferenceOrderFollowsTheSearchPath) {
    const std::vector<std::string> path = {"a", "b"};
    // The place in the search path comes before the name, so a.z precedes b.a. Schemas on the path
    // precede the others, which are ordered by schema and then by name.
    EXPECT_TRUE(compare_by_reference_order(relation("a", "z"), relation("b", "a"), path));
    EXPECT_TRUE(compare_by_reference_order(relation("b", "z"), relation("c", "a"), path));
    EXPECT_TRUE(compare_by_reference_order(relation("c", "a"), relation("d", "a"), path));
    EXPECT_FALSE(compare_by_reference_order(relation("c", "b"), relation("c", "a"), path));
}

TEST(LexicalMatches, YoungestRequestFirstAndBounded) {
    std::vector<model::TableInfo> catalog = {relation("shop", "orders", {"total_amount", "created_at", "status"}),
                                             relation("shop", "items", {"status"})};
    // The last request is the youngest, so total_amount comes before the status columns of the
    // older one. No word matches created_at, which is left out.
    const auto text = render_lexical_matches(catalog, {"status of things", "total amount"});
    EXPECT_EQ(text,
              "Lexical matches to user wording (verified column names and types only; not inferred relationships or "
              "meaning):\n"
              R"([{"column":"\"shop\".\"orders\".\"total_amount\"","type":"int"},{"column":"\"shop\".\"orders\".\"status\"","type":"int"},{"column":"\"shop\".\"items\".\"status\"","type":"int"}])");
    // Without requests the heading remains, followed by an empty list.
    EXPECT_TRUE(render_lexical_matches(catalog, {}).ends_with(":\n[]"));
}

}  // namespace
}  // namespace sorvel::ai
