#pragma once

// The query builder's reply: the statement or the explanation, how long it
// took, whether the database checked it, and the tables the model saw.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json_form.hpp"
#include "model/relation.hpp"
#include "query_builder/query_request.hpp"

namespace sorvel::query_builder {

struct GeneratedQuery {
    std::string sql;  // empty in "explain"
    std::string model_id;
    std::uint64_t elapsed_ms = 0;
    bool validated = false;
    std::vector<model::TableInfo> context_tables;
    QueryMode mode = QueryMode::generate;
    std::optional<std::string> explanation;  // null outside "explain"

    bool operator==(const GeneratedQuery&) const = default;
};

// Whole milliseconds since `started`.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point started);

}  // namespace sorvel::query_builder

namespace sorvel::model {
template <>
struct Form<query_builder::GeneratedQuery> : RecordForm<query_builder::GeneratedQuery> {};
extern template struct RecordForm<query_builder::GeneratedQuery>;
}  // namespace sorvel::model
