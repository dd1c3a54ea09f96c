/*
 * Reads the structure of one schema from the PostgreSQL catalogs and defines the JSON forms of the
 * result. schema_structure opens a session and runs capture_schema_snapshot in a read transaction
 * under a deadline. The capture lists the relations first, then fetches columns, constraints and
 * indexes for all their oids with one query each, and hands the rows to their tables by oid. Rows
 * are decoded by position, so a change to a select list must be matched in the function that reads
 * its rows. A snapshot with relations is returned only after its encoded size has passed the
 * limit.
 */
#include "schema_design/schema_snapshot.hpp"

#include <exception>
#include <map>
#include <utility>

#include "catalog/read_transaction.hpp"
#include "common/deadline.hpp"
#include "database/session_setup.hpp"
#include "model/record_form.hpp"
#include "postgres/text_values.hpp"
#include "postgres/typed_query.hpp"

namespace sorvel::model {

using enum Presence;
namespace sd = schema_design;

// Pairs each JSON key with its field. The keys are written out because they differ in style from
// the field names, so renaming a field leaves the JSON as it was. The entries marked optional are
// the std::optional fields.
template <>
struct Record<sd::SnapshotColumn> {
    using T = sd::SnapshotColumn;
    static constexpr std::string_view expecting = "struct SnapshotColumn";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"name", &T::name, required},
        Member{"dataType", &T::data_type, required},
        Member{"nullable", &T::nullable, required},
        Member{"defaultExpression", &T::default_expression, optional},
        Member{"identity", &T::identity, required},
        Member{"identityOptions", &T::identity_options, optional},
        Member{"generated", &T::generated, required},
        Member{"collation", &T::collation, optional},
    };
};

// Only the referenced schema and table can be absent. The referenced column list is required,
// because a constraint that references nothing has an empty list and not a missing one.
template <>
struct Record<sd::SnapshotConstraint> {
    using T = sd::SnapshotConstraint;
    static constexpr std::string_view expecting = "struct SnapshotConstraint";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"name", &T::name, required},
        Member{"kind", &T::kind, required},
        Member{"definition", &T::definition, required},
        Member{"columns", &T::columns, required},
        Member{"referencedSchema", &T::referenced_schema, optional},
        Member{"referencedTable", &T::referenced_table, optional},
        Member{"referencedColumns", &T::referenced_columns, required},
        Member{"onUpdate", &T::on_update, required},
        Member{"onDelete", &T::on_delete, required},
        Member{"match", &T::match, required},
        Member{"deferrable", &T::deferrable, required},
        Member{"initiallyDeferred", &T::initially_deferred, required},
        Member{"validated", &T::validated, required},
    };
};

// The predicate is the one optional entry, since a full index has none.
template <>
struct Record<sd::SnapshotIndex> {
    using T = sd::SnapshotIndex;
    static constexpr std::string_view expecting = "struct SnapshotIndex";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"name", &T::name, required},
        Member{"unique", &T::unique, required},
        Member{"method", &T::method, required},
        Member{"columns", &T::columns, required},
        Member{"definition", &T::definition, required},
        Member{"predicate", &T::predicate, optional},
        Member{"supported", &T::supported, required},
    };
};

// Nested lists use the forms of their element types, so this form depends on the three records
// above.
template <>
struct Record<sd::SnapshotTable> {
    using T = sd::SnapshotTable;
    static constexpr std::string_view expecting = "struct SnapshotTable";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"schema", &T::schema, required},
        Member{"name", &T::name, required},
        Member{"kind", &T::kind, required},
        Member{"columns", &T::columns, required},
        Member{"constraints", &T::constraints, required},
        Member{"indexes", &T::indexes, required},
        Member{"warnings", &T::warnings, required},
    };
};

// The outermost record, which serialize writes and whose encoded length is held against
// max_snapshot_bytes.
template <>
struct Record<sd::SchemaSnapshot> {
    using T = sd::SchemaSnapshot;
    static constexpr std::string_view expecting = "struct SchemaSnapshot";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"schema", &T::schema, required},
        Member{"database", &T::database, required},
        Member{"serverVersion", &T::server_version, required},
        Member{"capturedAt", &T::captured_at, required},
        Member{"tables", &T::tables, required},
        Member{"warnings", &T::warnings, required},
    };
};

// These definitions match the extern template declarations in the header, which stop other units
// from instantiating the forms themselves. They must come after the Record specialisations,
// because C++ requires a specialisation to be declared before its first use.
template struct RecordForm<sd::SnapshotColumn>;
template struct RecordForm<sd::SnapshotConstraint>;
template struct RecordForm<sd::SnapshotIndex>;
template struct RecordForm<sd::SnapshotTable>;
template struct RecordForm<sd::SchemaSnapshot>;

}  // namespace sorvel::model

namespace sorvel::schema_design {
namespace {

using postgres::oid_array_parameter;
using postgres::query_one;
using postgres::query_optional;
using postgres::query_rows;
using postgres::Row;
using postgres::text_at;
using postgres::text_parameter;
using postgres::text_true;
using postgres::typed_statement;

// The privilege test sits in the same condition as the name, so a missing schema and one without
// USAGE both give no row and get the same sentence. Comparing as text matches the whole parameter
// and does not cut it to the length of the name type.
constexpr std::string_view schema_exists =
    "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname::text=$1 AND pg_catalog.has_schema_privilege(oid,'USAGE')";

// With only pg_catalog on the path, the functions that print types and expressions qualify names
// from other schemas, so the text does not depend on the session's own path. SET LOCAL lasts until
// the transaction ends, which is why the capture must run inside one.
constexpr std::string_view only_catalog_path = "SET LOCAL search_path = pg_catalog";

// clock_timestamp gives the moment of this call, whereas now() would give the start of the
// transaction.
constexpr std::string_view server_facts =
    "SELECT pg_catalog.current_database(), pg_catalog.current_setting('server_version'), "
    "pg_catalog.clock_timestamp()::pg_catalog.text";

// 501 rows tell a schema over the limit.
constexpr std::string_view relations_query =
    "SELECT c.oid,c.relname::pg_catalog.text,c.relkind::pg_catalog.text,c.relpersistence::pg_catalog.text,"
    "c.relispartition,c.relrowsecurity,EXISTS(SELECT 1 FROM pg_catalog.pg_inherits i WHERE i.inhrelid=c.oid),"
    "EXISTS(SELECT 1 FROM pg_catalog.pg_trigger t WHERE t.tgrelid=c.oid AND NOT t.tgisinternal) FROM "
    "pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace WHERE "
    "n.nspname::pg_catalog.text=$1 AND c.relkind IN ('r','p','v','m','f') ORDER BY c.relname LIMIT 501";

// Positive attnum skips system columns, and dropped columns are filtered because their rows stay
// in pg_attribute. A collation is returned only where it differs from the default of the column's
// type. Identity options come from the sequence that hangs on the column by an internal
// dependency. For a generated column, pg_attrdef holds the generation expression, so it arrives in
// the place of the default.
constexpr std::string_view columns_query =
    "SELECT a.attrelid,a.attname::pg_catalog.text,pg_catalog.format_type(a.atttypid,a.atttypmod),NOT "
    "a.attnotnull,pg_catalog.pg_get_expr(d.adbin,d.adrelid),a.attidentity::pg_catalog.text,"
    "a.attgenerated::pg_catalog.text,CASE WHEN a.attcollation<>0 AND a.attcollation<>t.typcollation THEN "
    "pg_catalog.quote_ident(cn.nspname)||'.'||pg_catalog.quote_ident(co.collname) END,CASE WHEN a.attidentity<>'' "
    "THEN (SELECT 'START WITH '||s.seqstart||' INCREMENT BY '||s.seqincrement||' MINVALUE '||s.seqmin||' MAXVALUE "
    "'||s.seqmax||' CACHE '||s.seqcache||CASE WHEN s.seqcycle THEN ' CYCLE' ELSE ' NO CYCLE' END FROM "
    "pg_catalog.pg_depend dep JOIN pg_catalog.pg_sequence s ON s.seqrelid=dep.objid WHERE dep.refobjid=a.attrelid "
    "AND dep.refobjsubid=a.attnum AND dep.deptype='i' AND dep.classid='pg_catalog.pg_class'::pg_catalog.regclass) "
    "END FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid=a.atttypid LEFT JOIN "
    "pg_catalog.pg_attrdef d ON d.adrelid=a.attrelid AND d.adnum=a.attnum LEFT JOIN pg_catalog.pg_collation co ON "
    "co.oid=a.attcollation LEFT JOIN pg_catalog.pg_namespace cn ON cn.oid=co.collnamespace WHERE "
    "a.attrelid=ANY($1::oid[]) AND a.attnum>0 AND NOT a.attisdropped ORDER BY a.attrelid,a.attnum";

// WITH ORDINALITY preserves the key order: UNIQUE (b, a) yields b, a whatever the order in the
// table. The left joins keep constraints that reference no table, with NULL for the referenced
// schema and name.
constexpr std::string_view constraints_query =
    "SELECT c.conrelid,c.conname::pg_catalog.text,c.contype::pg_catalog.text,pg_catalog.pg_get_constraintdef(c.oid,"
    "true),ARRAY(SELECT a.attname::pg_catalog.text FROM pg_catalog.unnest(c.conkey) WITH ORDINALITY k(attnum,ord) "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid=c.conrelid AND a.attnum=k.attnum ORDER BY "
    "ord),n.nspname::pg_catalog.text,r.relname::pg_catalog.text,ARRAY(SELECT a.attname::pg_catalog.text FROM "
    "pg_catalog.unnest(c.confkey) WITH ORDINALITY k(attnum,ord) JOIN pg_catalog.pg_attribute a ON "
    "a.attrelid=c.confrelid AND a.attnum=k.attnum ORDER BY ord),c.confupdtype::pg_catalog.text,"
    "c.confdeltype::pg_catalog.text,c.confmatchtype::pg_catalog.text,c.condeferrable,c.condeferred,c.convalidated "
    "FROM pg_catalog.pg_constraint c LEFT JOIN pg_catalog.pg_class r ON r.oid=c.confrelid LEFT JOIN "
    "pg_catalog.pg_namespace n ON n.oid=r.relnamespace WHERE c.conrelid=ANY($1::oid[]) ORDER BY c.conrelid,c.conname";

// NULLS NOT DISTINCT is read through the row's JSON form so older servers run the same text.
constexpr std::string_view indexes_query =
    "SELECT i.indrelid,ic.relname::pg_catalog.text,i.indisunique,am.amname::pg_catalog.text,ARRAY(SELECT "
    "a.attname::pg_catalog.text FROM pg_catalog.unnest(i.indkey) WITH ORDINALITY k(attnum,ord) JOIN "
    "pg_catalog.pg_attribute a ON a.attrelid=i.indrelid AND a.attnum=k.attnum ORDER BY "
    "ord),pg_catalog.pg_get_indexdef(i.indexrelid),pg_catalog.pg_get_expr(i.indpred,i.indrelid),i.indexprs IS NULL "
    "AND i.indpred IS NULL AND i.indnatts=i.indnkeyatts AND NOT "
    "COALESCE((pg_catalog.to_jsonb(i)->>'indnullsnotdistinct')::boolean,false) AND i.indisvalid AND ic.reloptions IS "
    "NULL AND ic.reltablespace=0 AND NOT EXISTS(SELECT 1 FROM pg_catalog.unnest(i.indoption) o WHERE o<>0) AND NOT "
    "EXISTS(SELECT 1 FROM pg_catalog.unnest(i.indclass) k JOIN pg_catalog.pg_opclass op ON op.oid=k WHERE NOT "
    "op.opcdefault) AND NOT EXISTS(SELECT 1 FROM ROWS FROM "
    "(pg_catalog.unnest(i.indkey),pg_catalog.unnest(i.indcollation)) k(attnum,collation_oid) JOIN "
    "pg_catalog.pg_attribute a ON a.attrelid=i.indrelid AND a.attnum=k.attnum WHERE k.collation_oid<>a.attcollation) "
    "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ic ON ic.oid=i.indexrelid JOIN pg_catalog.pg_am am ON "
    "am.oid=ic.relam WHERE i.indrelid=ANY($1::oid[]) AND NOT EXISTS(SELECT 1 FROM pg_catalog.pg_constraint c WHERE "
    "c.conindid=i.indexrelid) ORDER BY i.indrelid,ic.relname";

// A text array column; NULL elements (an expression key) give no name.
std::uint32_t relation_id(const Row& row) { return postgres::parse_u32(row.at(0)).value_or(0); }

// Keeps the oid beside the table while the later rows are being assigned; the oid itself does not
// go into the snapshot.
struct Relation {
    std::uint32_t oid = 0;
    SnapshotTable table;
};

// Fills the table's own facts and its warnings; the three lists stay empty until the later
// queries. Warnings add up: an unlogged partition gets both reference_only and persistence.
Relation relation_from(const Row& row, const std::string& schema) {
    Relation relation;
    relation.oid = relation_id(row);
    auto& table = relation.table;
    table.schema = schema;
    table.name = text_at(row, 1);
    table.kind = text_at(row, 2);
    const bool partition = text_true(row.at(4));
    const bool inherits = text_true(row.at(6));
    // A partitioned parent has kind p, so it is caught by the kind test and not by the partition
    // flag. For inheritance the query looks at the child side, so a plain parent table gets no
    // warning here.
    if (table.kind != "r" || partition || inherits) table.warnings.emplace_back(sentence::reference_only);
    // In pg_class, p means permanent, u unlogged and t temporary.
    if (text_at(row, 3) != "p") table.warnings.emplace_back(sentence::persistence);
    if (text_true(row.at(5))) table.warnings.emplace_back(sentence::row_security);
    if (text_true(row.at(7))) table.warnings.emplace_back(sentence::user_triggers);
    return relation;
}

// The positions do not follow the field order: identity options are column 8 of the row, after the
// collation in column 7. The optional fields take the cell as it is, so a column without a default
// stays distinct from one with an empty text.
SnapshotColumn column_from(const Row& row) {
    return {
        .name = text_at(row, 1),
        .data_type = text_at(row, 2),
        .nullable = text_true(row.at(3)),
        .default_expression = row.at(4),
        .identity = text_at(row, 5),
        .identity_options = row.at(8),
        .generated = text_at(row, 6),
        .collation = row.at(7),
    };
}

// Columns 5 to 7 describe the referenced side and mean something only for a foreign key. Both
// column lists arrive in key order, so the first local column pairs with the first referenced one.
SnapshotConstraint constraint_from(const Row& row) {
    return {
        .name = text_at(row, 1),
        .kind = text_at(row, 2),
        .definition = text_at(row, 3),
        .columns = postgres::text_array_elements(row.at(4)),
        .referenced_schema = row.at(5),
        .referenced_table = row.at(6),
        .referenced_columns = postgres::text_array_elements(row.at(7)),
        .on_update = text_at(row, 8),
        .on_delete = text_at(row, 9),
        .match = text_at(row, 10),
        .deferrable = text_true(row.at(11)),
        .initially_deferred = text_true(row.at(12)),
        .validated = text_true(row.at(13)),
    };
}

// The supported flag is computed in the query. It holds only for a valid index on plain columns
// with default ordering, operator classes, collations, storage options and tablespace, without a
// predicate or INCLUDE columns. For example, an index on (a DESC) is still returned, but with the
// flag false.
SnapshotIndex index_from(const Row& row) {
    return {
        .name = text_at(row, 1),
        .unique = text_true(row.at(2)),
        .method = text_at(row, 3),
        .columns = postgres::text_array_elements(row.at(4)),
        .definition = text_at(row, 5),
        .predicate = row.at(6),
        .supported = text_true(row.at(7)),
    };
}

}  // namespace

// Turns an exception from the JSON writer into an error value, so callers need no try block.
std::expected<std::string, std::string> SchemaSnapshot::serialize() const {
    try {
        return model::write_json(*this, model::JsonStyle::compact);
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    }
}

std::expected<void, AppError> check_schema_name(const std::string& schema) {
    // The length counts bytes, not characters: 256 two-byte characters just pass. The search for
    // NUL is needed because a std::string can hold one while PostgreSQL text cannot.
    if (schema.empty() || schema.size() > max_schema_name_bytes || schema.find('\0') != std::string::npos) {
        return std::unexpected(app_error_from_message(sentence::invalid_schema));
    }
    return {};
}

std::expected<std::string, AppError> encode_within_limit(const SchemaSnapshot& snapshot) {
    auto encoded = snapshot.serialize();
    // The writer's own message is dropped here in favour of a fixed sentence.
    if (!encoded) return std::unexpected(app_error_from_message(sentence::not_encoded));
    if (encoded->size() > max_snapshot_bytes) return std::unexpected(app_error_from_message(sentence::too_large));
    return std::move(*encoded);
}

// Returns at the first failure, so a caller gets either a complete snapshot or an error and never
// a partly filled one.
asio::awaitable<std::expected<SchemaSnapshot, AppError>> capture_schema_snapshot(postgres::SharedConnection client,
                                                                               std::string schema) {
    // Repeats the check of schema_structure, so the rule also holds for callers that bring their
    // own transaction.
    if (auto valid = check_schema_name(schema); !valid) co_return std::unexpected(std::move(valid.error()));
    auto exists = co_await query_optional(client, typed_statement(schema_exists, text_parameter(schema)));
    if (!exists) co_return std::unexpected(std::move(exists.error()));
    // The result has two levels: the outer one tells whether the query ran, the inner one whether
    // it found a row.
    if (!*exists) co_return std::unexpected(app_error_from_message(sentence::missing_schema));
    // Must come before the column, constraint and index queries, since the text they return
    // depends on the search path.
    auto narrowed = co_await postgres::simple_query(client, std::string(only_catalog_path));
    if (!narrowed) co_return std::unexpected(std::move(narrowed.error()));
    auto facts = co_await query_one(client, typed_statement(server_facts));
    if (!facts) co_return std::unexpected(std::move(facts.error()));

    SchemaSnapshot snapshot;
    snapshot.schema = schema;
    snapshot.database = text_at(*facts, 0);
    snapshot.server_version = text_at(*facts, 1);
    snapshot.captured_at = text_at(*facts, 2);
    // Added before the relations are read, so the snapshot of an empty schema carries it too.
    snapshot.warnings.emplace_back(sentence::coverage);

    auto relation_rows = co_await query_rows(client, typed_statement(relations_query, text_parameter(schema)));
    if (!relation_rows) co_return std::unexpected(std::move(relation_rows.error()));
    // The query stops at 501 rows and the limit is 500, so 500 relations pass and a larger schema
    // always shows up as 501. Raising the constant alone would let a cut-off list through as if it
    // were complete.
    if (relation_rows->size() > max_snapshot_relations) co_return std::unexpected(app_error_from_message(sentence::too_many_relations));
    // An empty schema is a valid result with no tables; the remaining queries would have no oids
    // to ask for.
    if (relation_rows->empty()) co_return snapshot;

    std::vector<Relation> relations;
    std::vector<std::uint32_t> ids;
    // Stores indexes and not pointers, because the vector may reallocate while the loop below is
    // still adding to it.
    std::map<std::uint32_t, std::size_t> position;
    for (const auto& row : *relation_rows) {
        relations.push_back(relation_from(row, schema));
        ids.push_back(relations.back().oid);
        position[relations.back().oid] = relations.size() - 1;
    }
    // The pointer is good only because relations no longer grows once this is in use. It is null
    // for a row whose oid is not in the list, and the loops below skip such a row.
    auto table_of = [&](const Row& row) -> SnapshotTable* {
        auto found = position.find(relation_id(row));
        return found == position.end() ? nullptr : &relations[found->second].table;
    };

    // One query serves all relations. Its rows are ordered by relation and attnum, so appending
    // them keeps each table's column order.
    auto column_rows = co_await query_rows(client, typed_statement(columns_query, oid_array_parameter(ids)));
    if (!column_rows) co_return std::unexpected(std::move(column_rows.error()));
    for (const auto& row : *column_rows) {
        if (auto* table = table_of(row)) table->columns.push_back(column_from(row));
    }
    auto constraint_rows = co_await query_rows(client, typed_statement(constraints_query, oid_array_parameter(ids)));
    if (!constraint_rows) co_return std::unexpected(std::move(constraint_rows.error()));
    for (const auto& row : *constraint_rows) {
        if (auto* table = table_of(row)) table->constraints.push_back(constraint_from(row));
    }
    // Indexes that a constraint is tied to are left out by the query; primary keys and unique
    // constraints are already among the constraints.
    auto index_rows = co_await query_rows(client, typed_statement(indexes_query, oid_array_parameter(ids)));
    if (!index_rows) co_return std::unexpected(std::move(index_rows.error()));
    for (const auto& row : *index_rows) {
        if (auto* table = table_of(row)) table->indexes.push_back(index_from(row));
    }

    // Keeps the name order of the first query. The tables are moved out, so table_of must not be
    // used after this point.
    for (auto& relation : relations) snapshot.tables.push_back(std::move(relation.table));
    // Encodes only to measure: the text is thrown away and the caller gets the structure.
    if (auto encoded = encode_within_limit(snapshot); !encoded) co_return std::unexpected(std::move(encoded.error()));
    co_return snapshot;
}

// Owns the session for one capture and maps a missed deadline to its own sentence.
asio::awaitable<std::expected<SchemaSnapshot, AppError>> schema_structure(model::ConnectionConfig config, std::string schema) {
    // Rejects a bad name before any connection is opened.
    if (auto valid = check_schema_name(schema); !valid) co_return std::unexpected(std::move(valid.error()));
    auto opened = co_await database::open_sql_session(std::move(config), snapshot_operation);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto client = opened->second.sql;
    // The time limit covers the transaction and the capture, not the opening of the session above.
    // The outer result tells whether the deadline held; the inner one is the capture's own answer,
    // passed on unchanged.
    auto outcome = co_await with_deadline(
        catalog::in_read_transaction(client, catalog::begin_catalog_read, capture_schema_snapshot(client, std::move(schema))),
        snapshot_deadline);
    if (!outcome) co_return std::unexpected(app_error_from_message(sentence::timed_out));
    co_return std::move(*outcome);
}

}  // namespace sorvel::schema_design
