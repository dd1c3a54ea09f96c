/*
 * Maps the chat request and response to their JSON form. Each Record specialization is a
 * compile-time table that ties a key to a struct member and says whether the key is required,
 * optional or defaulted. The explicit instantiations at the end build the RecordForm code from
 * these tables, so the tables have to come first.
 */
#include "ai/chat/chat_request.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;

// The keys are the wire names in camel case, so renaming a C++ member leaves the format alone,
// while editing a string here changes it for the sender too.
template <>
struct Record<ai::ChatRequest> {
    static constexpr std::string_view expecting = "struct ChatRequest";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"messages", &ai::ChatRequest::messages, required},
        Member{"previousRelations", &ai::ChatRequest::previous_relations, defaulted},
        Member{"pinnedRelations", &ai::ChatRequest::pinned_relations, defaulted},
        Member{"currentSql", &ai::ChatRequest::current_sql, required},
        Member{"selectedSql", &ai::ChatRequest::selected_sql, required},
        Member{"errorContext", &ai::ChatRequest::error_context, optional},
        Member{"planContext", &ai::ChatRequest::plan_context, optional},
        Member{"tables", &ai::ChatRequest::tables, required},
        Member{"foreignKeys", &ai::ChatRequest::foreign_keys, required},
        Member{"searchPath", &ai::ChatRequest::search_path, required},
        Member{"connectionId", &ai::ChatRequest::connection_id, optional},
    };
};

template <>
struct Record<ai::ChatResponse> {
    static constexpr std::string_view expecting = "struct ChatResponse";
    static constexpr bool strict = true;
    static constexpr auto members = std::tuple{
        Member{"text", &ai::ChatResponse::text, required},
        Member{"sql", &ai::ChatResponse::sql, optional},
        Member{"validated", &ai::ChatResponse::validated, required},
        Member{"validationError", &ai::ChatResponse::validation_error, optional},
        Member{"elapsedMs", &ai::ChatResponse::elapsed_ms, required},
        Member{"contextTables", &ai::ChatResponse::context_tables, required},
        Member{"schemaInspected", &ai::ChatResponse::schema_inspected, required},
        Member{"catalogTableCount", &ai::ChatResponse::catalog_table_count, optional},
    };
};

// Explicit instantiation emits these members in this source file, so other files can link to them
// without seeing the tables above.
template struct RecordForm<ai::ChatRequest>;
template struct RecordForm<ai::ChatResponse>;

}  // namespace sorvel::model
