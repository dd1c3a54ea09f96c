#pragma once

// Catalog records as the catalog loader makes them, with only the fields a
// test cares about set.

#include <string>

#include "model/relation.hpp"

namespace sorvel::testing {

inline model::ColumnInfo column(std::string name, std::string type = "integer") {
    model::ColumnInfo info;
    info.name = std::move(name);
    info.data_type = std::move(type);
    return info;
}

inline model::TableInfo table_named(std::string schema, std::string name) {
    model::TableInfo table;
    table.schema = std::move(schema);
    table.name = std::move(name);
    table.kind = "table";
    return table;
}

// A key from public.<table>(a) to public.<referenced>(b).
inline model::ForeignKeyInfo key(std::string table, std::string referenced) {
    model::ForeignKeyInfo info;
    info.schema = "public";
    info.table = std::move(table);
    info.columns = {"a"};
    info.referenced_schema = "public";
    info.referenced_table = std::move(referenced);
    info.referenced_columns = {"b"};
    return info;
}

}  // namespace sorvel::testing
