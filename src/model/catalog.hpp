#pragma once

// A data source's catalog snapshot and the copy a project caches of it.

#include <optional>
#include <string>
#include <vector>

#include "model/relation.hpp"

namespace sorvel::model {

// How much of the catalog a snapshot holds.
struct CatalogState {
    bool complete = false;
    std::vector<std::string> loaded_tables;  // each the compact JSON text of [schema, relation]
    std::vector<std::string> loaded_schemas;
    bool stale = false;

    bool operator==(const CatalogState&) const = default;
};

struct DatabaseTypeInfo {
    std::string schema;
    std::string name;
    std::string kind;
    std::vector<std::string> values;

    bool operator==(const DatabaseTypeInfo&) const = default;
};

struct SchemaInfo {
    std::optional<CatalogState> catalog;  // none: the whole catalog
    std::vector<std::string> schemas;
    std::vector<std::string> search_path;
    std::vector<TableInfo> tables;
    std::vector<RoutineInfo> routines;
    std::vector<ForeignKeyInfo> foreign_keys;
    std::vector<DatabaseTypeInfo> types;

    bool operator==(const SchemaInfo&) const = default;
    static ReadResult<SchemaInfo> from_arg(const Json& value);
};

// A snapshot kept in a project with the connection identity it was loaded for.
struct ProjectSchemaCache {
    std::string target;
    SchemaInfo schema;

    bool operator==(const ProjectSchemaCache&) const = default;
};

template <>
struct Form<CatalogState> : RecordForm<CatalogState> {};
extern template struct RecordForm<CatalogState>;
template <>
struct Form<DatabaseTypeInfo> : RecordForm<DatabaseTypeInfo> {};
extern template struct RecordForm<DatabaseTypeInfo>;
template <>
struct Form<SchemaInfo> : RecordForm<SchemaInfo> {};
extern template struct RecordForm<SchemaInfo>;
template <>
struct Form<ProjectSchemaCache> : RecordForm<ProjectSchemaCache> {};
extern template struct RecordForm<ProjectSchemaCache>;

}  // namespace sorvel::model
