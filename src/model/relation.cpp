/*
 * Binds columns, tables, routines and foreign keys to their JSON records. Each table lists keys
 * beside the fields they fill, with a presence rule for reading and, where needed, a rule for
 * leaving the key out when writing. The RecordForm instantiations below turn these tables into
 * readers and writers, and from_arg uses them for single arguments.
 */
#include "model/relation.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

// A comment and a routine's kind may be left off the end of the array form.
template <>
struct Record<ColumnInfo> {
    static constexpr std::string_view expecting = "struct ColumnInfo";
    static constexpr bool strict = false;
    // The struct's own false for nullable and primaryKey does not stand in for a missing key, as
    // both are required. A column with no comment, no enum values and a false flag is written with
    // just the first four keys.
    static constexpr auto members = std::tuple{
        Member{"name", &ColumnInfo::name, required},
        Member{"dataType", &ColumnInfo::data_type, required},
        Member{"nullable", &ColumnInfo::nullable, required},
        Member{"primaryKey", &ColumnInfo::primary_key, required},
        Member{"comment", &ColumnInfo::comment, defaulted, omit_when_none},
        Member{"enumValues", &ColumnInfo::enum_values, defaulted, omit_when_empty},
        Member{"enumValuesTruncated", &ColumnInfo::enum_values_truncated, defaulted, only_when_true},
    };
};

template <>
struct Record<TableInfo> {
    static constexpr std::string_view expecting = "struct TableInfo";
    static constexpr bool strict = false;
    // Required members come first and those that may be omitted last. Putting a required one
    // behind them would spoil the short array form described above.
    static constexpr auto members = std::tuple{
        Member{"schema", &TableInfo::schema, required},
        Member{"name", &TableInfo::name, required},
        Member{"kind", &TableInfo::kind, required},
        Member{"columns", &TableInfo::columns, required},
        Member{"comment", &TableInfo::comment, defaulted, omit_when_none},
        Member{"uniqueKeys", &TableInfo::unique_keys, defaulted, omit_when_empty},
        Member{"uniqueKeysTruncated", &TableInfo::unique_keys_truncated, defaulted, only_when_true},
    };
};

template <>
struct Record<RoutineInfo> {
    static constexpr std::string_view expecting = "struct RoutineInfo";
    static constexpr bool strict = false;
    // The return type is required even though the kind after it may be missing.
    static constexpr auto members = std::tuple{
        Member{"schema", &RoutineInfo::schema, required},
        Member{"name", &RoutineInfo::name, required},
        Member{"arguments", &RoutineInfo::arguments, required},
        Member{"returnType", &RoutineInfo::return_type, required},
        Member{"kind", &RoutineInfo::kind, defaulted, omit_when_none},
    };
};

template <>
struct Record<ForeignKeyInfo> {
    static constexpr std::string_view expecting = "struct ForeignKeyInfo";
    static constexpr bool strict = false;
    // No member has a default, so both ends of the key must be named in full.
    static constexpr auto members = std::tuple{
        Member{"schema", &ForeignKeyInfo::schema, required},
        Member{"table", &ForeignKeyInfo::table, required},
        Member{"columns", &ForeignKeyInfo::columns, required},
        Member{"referencedSchema", &ForeignKeyInfo::referenced_schema, required},
        Member{"referencedTable", &ForeignKeyInfo::referenced_table, required},
        Member{"referencedColumns", &ForeignKeyInfo::referenced_columns, required},
    };
};

// Matches the extern declarations in the header, which keep other sources from generating this
// code themselves.
template struct RecordForm<ColumnInfo>;
template struct RecordForm<TableInfo>;
template struct RecordForm<RoutineInfo>;
template struct RecordForm<ForeignKeyInfo>;

// Columns need no entry point of their own here, since they are read as part of their table.
ReadResult<TableInfo> TableInfo::from_arg(const Json& value) { return read_json_value<TableInfo>(value); }
ReadResult<ForeignKeyInfo> ForeignKeyInfo::from_arg(const Json& value) { return read_json_value<ForeignKeyInfo>(value); }

}  // namespace sorvel::model
