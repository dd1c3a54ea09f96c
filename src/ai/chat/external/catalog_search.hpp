#pragma once

// Which catalog relations a model sees, found by the words of the user's
// requests: the ranking for cloud and installed models, the search the
// inspection offers local models, and the columns whose names echo the
// user's wording. Pure functions over the catalog in memory.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/chat/chat_request.hpp"
#include "model/relation.hpp"

namespace sorvel::ai {

struct RelationSelection {
    std::vector<model::TableInfo> tables;
    std::vector<model::ForeignKeyInfo> foreign_keys;
    std::vector<std::string> omitted_relations;  // "schema.name" of every relation left out, catalog order
};

inline constexpr std::size_t ranking_max_relations = 120;
inline constexpr std::size_t ranking_max_columns = 2'000;
inline constexpr std::size_t ranking_max_definition_bytes = 120'000;

// The new search words of a text, in text order; each is added to `seen`.
std::vector<std::string> user_request_words(std::string_view text, std::set<std::string>& seen);

bool name_matches_term(std::string_view name, std::string_view term);

// The identifier stands in the text between non-word characters (ASCII letters compared without case).
bool mentions_identifier(std::string_view text, std::string_view identifier);

nlohmann::json search_catalog(const std::vector<model::TableInfo>& relations, const std::vector<std::string>& terms);

RelationSelection rank_catalog_relations(const ChatRequest& request, const std::vector<model::TableInfo>& relations,
                                         const std::vector<model::ForeignKeyInfo>& foreign_keys);

RelationSelection fit_relations_to_budget(const std::vector<std::size_t>& ids,
                                          const std::vector<model::TableInfo>& relations,
                                          const std::vector<model::ForeignKeyInfo>& foreign_keys);

bool compare_by_reference_order(const model::TableInfo& first, const model::TableInfo& second,
                                const std::vector<std::string>& search_path);

std::string render_lexical_matches(const std::vector<model::TableInfo>& relations,
                                   const std::vector<std::string>& user_requests);

}  // namespace sorvel::ai
