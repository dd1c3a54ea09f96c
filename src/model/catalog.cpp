/*
 * Describes the JSON members of the cached database schema and its parts as tables that RecordForm
 * works from. Each Record pairs a JSON name with a field and says whether the member must be
 * present. The RecordForm templates are instantiated after all the tables, and
 * SchemaInfo::from_arg reads a value through them.
 */
#include "model/catalog.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

// A new field needs a line here to appear in the JSON. The JSON name is given separately from the
// field's, as in loadedTables for loaded_tables.
template <>
struct Record<CatalogState> {
    static constexpr std::string_view expecting = "struct CatalogState";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"complete", &CatalogState::complete, required},
        Member{"loadedTables", &CatalogState::loaded_tables, required},
        Member{"loadedSchemas", &CatalogState::loaded_schemas, required},
        Member{"stale", &CatalogState::stale, defaulted},
    };
};

template <>
struct Record<DatabaseTypeInfo> {
    static constexpr std::string_view expecting = "struct DatabaseTypeInfo";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"schema", &DatabaseTypeInfo::schema, required},
        Member{"name", &DatabaseTypeInfo::name, required},
        Member{"kind", &DatabaseTypeInfo::kind, required},
        Member{"values", &DatabaseTypeInfo::values, required},
    };
};

// Unlike the other members, catalog, foreignKeys and types are not marked required.
template <>
struct Record<SchemaInfo> {
    static constexpr std::string_view expecting = "struct SchemaInfo";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"catalog", &SchemaInfo::catalog, defaulted, omit_when_none},
        Member{"schemas", &SchemaInfo::schemas, required},
        Member{"searchPath", &SchemaInfo::search_path, required},
        Member{"tables", &SchemaInfo::tables, required},
        Member{"routines", &SchemaInfo::routines, required},
        Member{"foreignKeys", &SchemaInfo::foreign_keys, defaulted},
        Member{"types", &SchemaInfo::types, defaulted},
    };
};

template <>
struct Record<ProjectSchemaCache> {
    static constexpr std::string_view expecting = "struct ProjectSchemaCache";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"target", &ProjectSchemaCache::target, required},
        Member{"schema", &ProjectSchemaCache::schema, required},
    };
};

// These come after every Record above, because a specialization must be declared before a use that
// would instantiate it.
template struct RecordForm<CatalogState>;
template struct RecordForm<DatabaseTypeInfo>;
template struct RecordForm<SchemaInfo>;
template struct RecordForm<ProjectSchemaCache>;

// A failed read is returned to the caller as it is.
ReadResult<SchemaInfo> SchemaInfo::from_arg(const Json& value) { return read_json_value<SchemaInfo>(value); }

}  // namespace sorvel::model
