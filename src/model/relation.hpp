/*
 * Plain value types that own their strings and lists, so a copy shares nothing with its source. A
 * table contains its columns, while a foreign key points to tables by schema and name. Each type
 * gets its JSON form by deriving Form from RecordForm.
 */
#pragma once

// What a catalog holds besides schemas and types: relations with their
// columns, routines and foreign keys. Kinds are free text.

#include <optional>
#include <string>
#include <vector>

#include "model/json_form.hpp"

namespace sorvel::model {

struct ColumnInfo {
    std::string name;
    std::string data_type;
    bool nullable = false;
    bool primary_key = false;
    // No comment and an empty comment are different values; only the first is omitted from JSON.
    std::optional<std::string> comment;
    std::vector<std::string> enum_values;
    bool enum_values_truncated = false;

    // Compares the truncation flag too, so equal lists with different flags make unequal columns.
    bool operator==(const ColumnInfo&) const = default;
};

struct TableInfo {
    std::string schema;
    std::string name;
    std::string kind;
    std::vector<ColumnInfo> columns;
    std::optional<std::string> comment;
    // One inner list per key: a key over two columns is one entry with two names.
    std::vector<std::vector<std::string>> unique_keys;
    bool unique_keys_truncated = false;

    bool operator==(const TableInfo&) const = default;
    static ReadResult<TableInfo> from_arg(const Json& value);
};

struct RoutineInfo {
    std::string schema;
    std::string name;
    std::string arguments;
    std::string return_type;
    std::optional<std::string> kind;

    bool operator==(const RoutineInfo&) const = default;
};

struct ForeignKeyInfo {
    std::string schema;
    std::string table;
    std::vector<std::string> columns;
    std::string referenced_schema;
    std::string referenced_table;
    std::vector<std::string> referenced_columns;

    bool operator==(const ForeignKeyInfo&) const = default;
    static ReadResult<ForeignKeyInfo> from_arg(const Json& value);
};

// Must be declared before anything instantiates Form<ColumnInfo>, such as reading a table's
// columns.
template <>
struct Form<ColumnInfo> : RecordForm<ColumnInfo> {};
extern template struct RecordForm<ColumnInfo>;
template <>
struct Form<TableInfo> : RecordForm<TableInfo> {};
extern template struct RecordForm<TableInfo>;
template <>
struct Form<RoutineInfo> : RecordForm<RoutineInfo> {};
extern template struct RecordForm<RoutineInfo>;
template <>
struct Form<ForeignKeyInfo> : RecordForm<ForeignKeyInfo> {};
extern template struct RecordForm<ForeignKeyInfo>;

}  // namespace sorvel::model
