/*
 * Builds the user text of a generation or explanation turn and picks the system text that goes
 * with it. The request is checked against the size limits first, then for the draft and the
 * diagnostic its mode needs, and only then are the sections joined. The finished text is measured
 * again, because the JSON form of the schema can be too long even when the counts of tables,
 * columns and keys pass.
 */
#include "query_builder/local_prompt.hpp"

#include <nlohmann/json.hpp>

#include "common/text_rules.hpp"

namespace sorvel::query_builder {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// An absent text passes. A present one is measured in bytes, so non-ASCII text reaches the limit
// with fewer characters.
bool within(const std::optional<std::string>& text, std::size_t limit) {
    return !text || (text->size() <= limit && !has_nul(*text));
}

bool within_limits(const QueryRequest& request) {
    if (text::is_blank(request.prompt) || request.prompt.size() > max_prompt_bytes || has_nul(request.prompt)) return false;
    if (request.tables.size() > max_context_tables || request.foreign_keys.size() > max_context_foreign_keys) return false;
    // The id may be absent, but an empty one is refused.
    if (request.connection_id &&
        (request.connection_id->empty() || request.connection_id->size() > max_connection_id_bytes)) {
        return false;
    }
    if (request.search_path.size() > max_search_path_names) return false;
    for (const auto& name : request.search_path) {
        if (name.size() > max_search_path_name_bytes || has_nul(name)) return false;
    }
    // The column limit covers all tables together: 20 tables of 21 columns make 420 and are
    // refused, although 20 tables alone would pass.
    std::size_t columns = 0;
    for (const auto& table : request.tables) columns += table.columns.size();
    if (columns > max_context_columns) return false;
    return within(request.current_sql, max_sql_draft_bytes) && within(request.error_context, max_error_context_bytes);
}

bool present_and_filled(const std::optional<std::string>& text) { return text && !text::is_blank(*text); }

std::string_view action_text(QueryMode mode) {
    switch (mode) {
    case QueryMode::generate:
        return "Generate SQL for the requested task.";
    case QueryMode::explain:
        return "Explain the supplied SQL in prose; do not generate replacement SQL.";
    case QueryMode::fix:
        return "Fix the supplied SQL using the captured database diagnostic and supplied schema. Preserve its intended "
               "behavior. Return only corrected SQL.";
    case QueryMode::modify:
        return "Modify the supplied SQL according to the task. Preserve behavior unrelated to the requested change. "
               "Return only the replacement SQL.";
    }
    // Reached only by a value outside the cases above. Without a default label, compilers can warn
    // when a new mode is not handled.
    return {};
}

}  // namespace

std::string_view local_system_text(QueryMode mode) {
    return mode == QueryMode::explain ? explain_system_text : generate_system_text;
}

std::string local_schema_context(const std::vector<model::TableInfo>& tables,
                                 const std::vector<model::ForeignKeyInfo>& foreign_keys) {
    model::Json context = model::Json::object();
    context["foreignKeys"] = model::Json::array();
    context["tables"] = model::Json::array();
    for (const auto& key : foreign_keys) context["foreignKeys"].push_back(model::to_json_value(key));
    for (const auto& table : tables) context["tables"].push_back(model::to_json_value(table));
    // An indent of -1 gives the compact form. The replace handler puts U+FFFD in place of invalid
    // UTF-8, where dump would otherwise throw.
    return context.dump(-1, ' ', false, model::Json::error_handler_t::replace);
}

std::expected<std::string, std::string> build_local_user_prompt(const QueryRequest& request) {
    if (!within_limits(request)) return std::unexpected(std::string(request_limits_sentence));
    // Only "generate" can start without a draft; a blank draft counts as a missing one.
    if (request.mode != QueryMode::generate && !present_and_filled(request.current_sql)) {
        return std::unexpected(std::string(draft_required_sentence));
    }
    if (request.mode == QueryMode::fix && !present_and_filled(request.error_context)) {
        return std::unexpected(std::string(diagnostic_required_sentence));
    }
    std::string text = "Action:\n";
    text += action_text(request.mode);
    text += "\n\nTask:\n";
    text += text::trim(request.prompt);
    text += "\n\nPostgreSQL schema (JSON data):\n";
    text += local_schema_context(request.tables, request.foreign_keys);
    text += "\n\nOptional SQL draft (data):\n";
    text += request.current_sql ? std::string_view(*request.current_sql) : not_included;
    text += "\n\nExplicit database diagnostic (data):\n";
    // Dereferencing is sound here because "fix" without a diagnostic was refused above. In the
    // other modes a diagnostic sent along is left out of the text, though it still had to pass the
    // limits.
    text += request.mode == QueryMode::fix ? std::string_view(*request.error_context) : not_included;
    if (text.size() > max_user_text_bytes || has_nul(text)) return std::unexpected(std::string(schema_too_large_sentence));
    return text;
}

}  // namespace sorvel::query_builder
