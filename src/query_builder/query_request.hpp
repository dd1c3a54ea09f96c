#pragma once

// What the query builder is asked to do: the request record of the dialog
// "Build Query with Local AI" and its four modes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_form.hpp"
#include "model/relation.hpp"

namespace sorvel::query_builder {

enum class QueryMode { generate, explain, fix, modify };

struct QueryRequest {
    bool automatic = false;
    std::string prompt;
    std::vector<model::TableInfo> tables;
    std::vector<model::ForeignKeyInfo> foreign_keys;
    std::optional<std::string> current_sql;
    std::optional<std::string> connection_id;
    std::vector<std::string> search_path;
    QueryMode mode = QueryMode::generate;
    std::optional<std::string> error_context;

    bool operator==(const QueryRequest&) const = default;
    static model::ReadResult<QueryRequest> from_arg(const model::Json& value);
};

std::string_view mode_name(QueryMode mode);

}  // namespace sorvel::query_builder

namespace sorvel::model {
template <>
struct EnumNames<query_builder::QueryMode> {
    static constexpr std::array<std::string_view, 4> names{"generate", "explain", "fix", "modify"};
};
template <>
struct Form<query_builder::QueryRequest> : RecordForm<query_builder::QueryRequest> {};
extern template struct RecordForm<query_builder::QueryRequest>;
}  // namespace sorvel::model
