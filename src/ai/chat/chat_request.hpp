#pragma once

// One turn of the assistant chat as the interface sends it, and the answer
// it gets back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat_message.hpp"
#include "catalog/catalog_request.hpp"
#include "model/relation.hpp"

namespace sorvel::ai {

struct ChatRequest {
    std::vector<ChatMessage> messages;                     // oldest first; the last is the new question
    std::vector<catalog::CatalogRelation> previous_relations;  // what the previous answer used
    std::vector<catalog::CatalogRelation> pinned_relations;
    std::string current_sql;
    bool selected_sql = false;
    std::optional<std::string> error_context;
    std::optional<std::string> plan_context;
    std::vector<model::TableInfo> tables;
    std::vector<model::ForeignKeyInfo> foreign_keys;
    std::vector<std::string> search_path;
    std::optional<std::string> connection_id;

    bool operator==(const ChatRequest&) const = default;
};

struct ChatResponse {
    std::string text;
    std::optional<std::string> sql;
    bool validated = false;
    std::optional<std::string> validation_error;
    std::uint64_t elapsed_ms = 0;
    std::vector<model::TableInfo> context_tables;
    bool schema_inspected = false;
    std::optional<std::uint64_t> catalog_table_count;

    bool operator==(const ChatResponse&) const = default;
};

}  // namespace sorvel::ai

namespace sorvel::model {
template <>
struct Form<ai::ChatRequest> : RecordForm<ai::ChatRequest> {};
extern template struct RecordForm<ai::ChatRequest>;
template <>
struct Form<ai::ChatResponse> : RecordForm<ai::ChatResponse> {};
extern template struct RecordForm<ai::ChatResponse>;
}  // namespace sorvel::model
