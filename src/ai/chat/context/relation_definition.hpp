#pragma once

// Relations as models read them: PostgreSQL DDL with every name quoted, the
// comments and enumeration labels as one JSON annotation line per relation.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/relation.hpp"

namespace sorvel::ai {

std::string render_relation_definition(const std::vector<model::TableInfo>& tables,
                                       const std::vector<model::ForeignKeyInfo>& foreign_keys);

// The text of one relation alone, without foreign keys (the ranking's measure).
std::size_t relation_definition_length(const model::TableInfo& table);

// {"column", "description", "enumValues", "enumValuesTruncated"} per column with a comment or labels.
std::vector<nlohmann::json> definition_column_annotations(const model::TableInfo& table);

// Schema and name as quoted identifiers joined by ".".
std::string qualified_name(const std::string& schema, const std::string& name);

// The search path as quoted identifiers joined by ", ".
std::string quoted_search_path(const std::vector<std::string>& search_path);

}  // namespace sorvel::ai
