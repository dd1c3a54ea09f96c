/*
 * Checks a chat request in stages and returns the sentence for the first rule it breaks. The
 * conversation and its attached texts come first, then the previous and pinned relations, then the
 * schema, which is actually built, and last the size of everything combined as one JSON document.
 * The cheap checks thus run before any JSON is made.
 */
#include "ai/prompts/chat_limits.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ai/dispatch/dispatch.hpp"
#include "ai/prompts/schema_context.hpp"
#include "common/text_rules.hpp"

namespace sorvel::ai {
namespace {

bool no_nul(const std::string& text) { return text.find('\0') == std::string::npos; }

// An absent attachment passes, and so does an empty one; only size and NUL bytes can refuse it.
bool attachment_ok(const std::optional<std::string>& text, std::size_t limit) {
    return !text || (text->size() <= limit && no_nul(*text));
}

bool conversation_ok(const ChatRequest& request) {
    const auto& messages = request.messages;
    // The empty test must stay ahead of back(), which is undefined on an empty vector. The last
    // message has to be the user's, since that is the one to be answered.
    if (messages.empty() || messages.size() > chat_max_messages || messages.back().role != ChatRole::user) return false;
    std::size_t total = 0;
    for (const auto& message : messages) {
        const auto& content = message.content;
        if (content.size() > chat_max_message_bytes || text::is_blank(content) || !no_nul(content)) return false;
        total += content.size();
    }
    // Messages that pass one by one can still fail together: two of 13,000 bytes are each under
    // 16,000, but their 26,000 exceeds the 24,000 total.
    return total <= chat_max_conversation_bytes && request.current_sql.size() <= chat_max_sql_bytes &&
           no_nul(request.current_sql) && attachment_ok(request.error_context, chat_max_error_bytes) &&
           attachment_ok(request.plan_context, chat_max_plan_bytes);
}

bool relations_ok(const std::vector<catalog::CatalogRelation>& relations, std::size_t limit) {
    auto name_ok = [](const std::string& name) { return !name.empty() && name.size() <= 1024 && no_nul(name); };
    return relations.size() <= limit && std::ranges::all_of(relations, [&](const catalog::CatalogRelation& relation) {
               return name_ok(relation.schema) && name_ok(relation.name);
           });
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::expected<void, std::string> check_chat_limits(const ChatRequest& request) {
    if (!conversation_ok(request)) return std::unexpected(std::string(chat_too_long));
    if (!relations_ok(request.previous_relations, chat_max_previous_relations)) {
        return std::unexpected(std::string(previous_relations_invalid));
    }
    if (!relations_ok(request.pinned_relations, chat_max_pinned_relations)) {
        return std::unexpected(std::string(pinned_relations_invalid));
    }
    auto schema = build_schema_context(request.tables, request.foreign_keys, request.search_path, request.connection_id);
    // The schema builder's own sentence is passed on unchanged, so a caller can receive texts
    // beyond those declared in this header.
    if (!schema) return std::unexpected(std::move(schema.error()));
    // Built only to be measured, then dropped. Member names, punctuation and escapes count as
    // well, and parts within their own limits can exceed the whole: a 30,000-byte schema with
    // 20,000 bytes of conversation is over 48,000.
    const nlohmann::json document = {
        {"conversation", messages_to_json(request.messages)},
        {"schema", std::move(*schema)},
        {"sql", request.current_sql},
        {"selectedSql", request.selected_sql},
        {"databaseDiagnostic", optional_text(request.error_context)},
        {"queryPlan", optional_text(request.plan_context)},
    };
    if (compact_json(document).size() > chat_max_document_bytes) {
        return std::unexpected(std::string(combined_context_too_large));
    }
    return {};
}

}  // namespace sorvel::ai
