/*
 * Declares value types that nest from snapshot to table to column, constraint and index, and the
 * functions that fill, check and encode them. Much of the content stays as PostgreSQL reports it,
 * including one-letter catalog codes and printed definitions, so readers must know those codes.
 * Comparison is member by member, so equality of two snapshots also covers captured_at. The JSON
 * forms at the end are declared here and instantiated in the source file.
 */
#pragma once

// A structural picture of one schema (tables and other relations, their
// columns, constraints and ordinary indexes) read in one read-only
// repeatable-read transaction, for the table designer and schema comparison.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "model/connection.hpp"
#include "model/json_form.hpp"
#include "model/app_error_form.hpp"
#include "postgres/connection.hpp"

namespace sorvel::schema_design {

// One live column; its place in the table is its place in the list, as no number is stored.
struct SnapshotColumn {
    std::string name;
    std::string data_type;
    bool nullable = true;
    // For a generated column this is the generation expression, so read it together with
    // generated.
    std::optional<std::string> default_expression;
    // The attidentity code: a for GENERATED ALWAYS, d for BY DEFAULT, empty for a column that is
    // no identity.
    std::string identity;
    // Clause text ready for DDL, such as START WITH 1 INCREMENT BY 1 MINVALUE 1 MAXVALUE 100 CACHE
    // 1 NO CYCLE.
    std::optional<std::string> identity_options;
    std::string generated;
    // Schema-qualified and already quoted where needed; absent when the column uses its type's
    // default.
    std::optional<std::string> collation;
    bool operator==(const SnapshotColumn&) const = default;
};

struct SnapshotConstraint {
    std::string name;
    // The contype code, for example p for primary key, u for unique, f for foreign key and c for
    // check.
    std::string kind;
    std::string definition;
    std::vector<std::string> columns;
    std::optional<std::string> referenced_schema;
    std::optional<std::string> referenced_table;
    std::vector<std::string> referenced_columns;
    // One-letter action codes: a is no action, r restrict, c cascade, n set null, d set default.
    std::string on_update;
    std::string on_delete;
    std::string match;
    bool deferrable = false;
    bool initially_deferred = false;
    bool validated = true;
    bool operator==(const SnapshotConstraint&) const = default;
};

struct SnapshotIndex {
    std::string name;
    bool unique = false;
    std::string method;
    // Expression keys have no column name and drop out, while INCLUDE columns are listed:
    // (lower(a), b) gives just b. Only the definition describes the index in full.
    std::vector<std::string> columns;
    std::string definition;
    std::optional<std::string> predicate;
    // False marks an index with features that these fields do not describe.
    bool supported = false;
    bool operator==(const SnapshotIndex&) const = default;
};

struct SnapshotTable {
    std::string schema;
    std::string name;
    // The relkind code: r table, p partitioned table, v view, m materialized view, f foreign
    // table.
    std::string kind;
    std::vector<SnapshotColumn> columns;
    std::vector<SnapshotConstraint> constraints;
    std::vector<SnapshotIndex> indexes;
    std::vector<std::string> warnings;
    bool operator==(const SnapshotTable&) const = default;
};

struct SchemaSnapshot {
    std::string schema;
    std::string database;
    std::string server_version;
    // The server's clock as text, in the format of the session's settings.
    std::string captured_at;
    std::vector<SnapshotTable> tables;
    std::vector<std::string> warnings;
    bool operator==(const SchemaSnapshot&) const = default;

    // The compact JSON form; fails only when encoding fails.
    std::expected<std::string, std::string> serialize() const;
};

inline constexpr std::size_t max_schema_name_bytes = 512;
// Tied to the LIMIT 501 of the relations query, which must stay one higher.
inline constexpr std::size_t max_snapshot_relations = 500;
// Measured on the compact JSON text, not on memory use.
inline constexpr std::size_t max_snapshot_bytes = 16 * 1024 * 1024;
inline constexpr std::chrono::seconds snapshot_deadline{15};
inline constexpr std::string_view snapshot_operation = "Inspect Schema Structure";

namespace sentence {
inline constexpr std::string_view invalid_schema = "Choose an exact PostgreSQL schema name.";
inline constexpr std::string_view missing_schema = "This schema does not exist or is not accessible.";
inline constexpr std::string_view too_many_relations =
    "Schema design supports up to 500 relations per snapshot. Choose a smaller schema.";
inline constexpr std::string_view too_large = "The schema structure exceeds the 16 MiB review limit.";
inline constexpr std::string_view not_encoded = "Could not encode schema structure.";
inline constexpr std::string_view timed_out = "Inspecting schema structure timed out.";
inline constexpr std::string_view coverage =
    "Comparison covers table columns, ordinary indexes and constraints. It excludes privileges, ownership, comments, "
    "routines, sequences outside identity columns, policies, triggers, storage settings and data. Expressions may "
    "reference dependencies outside the selected schema.";
inline constexpr std::string_view reference_only =
    "Views, partitions, foreign tables and inheritance are shown for reference; their DDL is not generated.";
inline constexpr std::string_view persistence = "Temporary and unlogged table persistence is not generated.";
inline constexpr std::string_view row_security = "Row security policies are not compared or generated.";
inline constexpr std::string_view user_triggers = "User triggers are not compared or generated.";
}  // namespace sentence

// 1 to 512 bytes, no NUL; used exactly as given.
std::expected<void, AppError> check_schema_name(const std::string& schema);

// The encoded snapshot within its 16 MiB limit (exactly 16 MiB passes).
std::expected<std::string, AppError> encode_within_limit(const SchemaSnapshot& snapshot);

// On a connection already inside the snapshot's read transaction.
asio::awaitable<std::expected<SchemaSnapshot, AppError>> capture_schema_snapshot(postgres::SharedConnection client,
                                                                                         std::string schema);

// The command: its own connection, the read transaction, the 15 s limit.
asio::awaitable<std::expected<SchemaSnapshot, AppError>> schema_structure(model::ConnectionConfig config,
                                                                                  std::string schema);

}  // namespace sorvel::schema_design

namespace sorvel::model {

template <>
struct Form<schema_design::SnapshotColumn> : RecordForm<schema_design::SnapshotColumn> {};
// The members are compiled once, in the source file that holds the Record tables; other units only
// link to them.
extern template struct RecordForm<schema_design::SnapshotColumn>;
template <>
struct Form<schema_design::SnapshotConstraint> : RecordForm<schema_design::SnapshotConstraint> {};
extern template struct RecordForm<schema_design::SnapshotConstraint>;
template <>
struct Form<schema_design::SnapshotIndex> : RecordForm<schema_design::SnapshotIndex> {};
extern template struct RecordForm<schema_design::SnapshotIndex>;
template <>
struct Form<schema_design::SnapshotTable> : RecordForm<schema_design::SnapshotTable> {};
extern template struct RecordForm<schema_design::SnapshotTable>;
template <>
struct Form<schema_design::SchemaSnapshot> : RecordForm<schema_design::SchemaSnapshot> {};
extern template struct RecordForm<schema_design::SchemaSnapshot>;

}  // namespace sorvel::model
