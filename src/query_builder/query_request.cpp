/*
 * Defines the JSON form of a query request and gives the name of a mode. A command argument enters
 * through from_arg, which reads it by the member table here and returns either the request or the
 * reading error.
 */
#include "query_builder/query_request.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;
using query_builder::QueryRequest;

// Unknown members are refused: a request the interface did not mean is not guessed at.
template <>
struct Record<QueryRequest> {
    static constexpr std::string_view expecting = "struct QueryRequest";
    static constexpr bool strict = true;
    // The strings are the names in the JSON, independent of the C++ fields, so renaming a field
    // leaves the interface's requests valid.
    static constexpr auto members = std::tuple{
        Member{"automatic", &QueryRequest::automatic, required},
        Member{"prompt", &QueryRequest::prompt, required},
        Member{"tables", &QueryRequest::tables, required},
        Member{"foreignKeys", &QueryRequest::foreign_keys, required},
        Member{"currentSql", &QueryRequest::current_sql, optional, omit_when_none},
        Member{"connectionId", &QueryRequest::connection_id, optional, omit_when_none},
        Member{"searchPath", &QueryRequest::search_path, required},
        Member{"mode", &QueryRequest::mode, defaulted},
        Member{"errorContext", &QueryRequest::error_context, optional, omit_when_none},
    };
};

template struct RecordForm<QueryRequest>;

}  // namespace sorvel::model

namespace sorvel::query_builder {

model::ReadResult<QueryRequest> QueryRequest::from_arg(const model::Json& value) {
    return model::read_json_value<QueryRequest>(value);
}

std::string_view mode_name(QueryMode mode) {
    // The enumerator's value is the index, so the names must stand in the order of the
    // enumerators.
    return model::EnumNames<QueryMode>::names[static_cast<std::size_t>(mode)];
}

}  // namespace sorvel::query_builder
