/*
 * Lists the catalog objects that depend on a requested object. The entry point checks the target,
 * opens a session and runs the search in a read transaction under a deadline. The search resolves
 * the target to an oid and attribute number, queries recorded dependencies and, for tables and
 * columns, foreign keys as well. Rows become targets that pass through one Collector, which drops
 * repeats before the list is cut to its maximum. The record descriptions at the top give both
 * result structs their named fields.
 */
#include "definitions/usages.hpp"

#include "catalog/read_transaction.hpp"
#include "postgres/typed_query.hpp"
#include "common/deadline.hpp"
#include "database/session_setup.hpp"
#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;

// Ties each field name to its member pointer. The string is separate from the C++ identifier, so
// renaming a member leaves the field name unchanged.
template <>
struct Record<definitions::ObjectUsage> {
    using T = definitions::ObjectUsage;
    static constexpr std::string_view expecting = "struct ObjectUsage";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"target", &T::target, required},
        Member{"label", &T::label, required},
        Member{"kind", &T::kind, required},
        Member{"description", &T::description, required},
    };
};

template <>
struct Record<definitions::ObjectUsages> {
    using T = definitions::ObjectUsages;
    static constexpr std::string_view expecting = "struct ObjectUsages";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"entries", &T::entries, required},
        Member{"warnings", &T::warnings, required},
    };
};

// Explicit instantiation has to follow both Record specialisations, since specialising a template
// after it has been used is ill-formed.
template struct RecordForm<definitions::ObjectUsage>;
template struct RecordForm<definitions::ObjectUsages>;

}  // namespace sorvel::model

namespace sorvel::definitions {
namespace {

using postgres::query_rows;
using postgres::text_at;
using postgres::typed_statement;

// $1 names the catalog, $2 the oid and $3 the attribute number, where 0 matches the whole object.
// Only normal and auto dependencies count; internal ones are left out. Each branch joins one
// dependent catalog and yields the same seven columns, read by position in search. A view is
// reached through its rewrite rule, because that is where PostgreSQL records what its query uses.
// The NOT NULL test on name discards columns whose attribute was dropped, and objects in schemas
// without USAGE are hidden.
constexpr std::string_view dependency_search =
    "WITH dependencies AS (SELECT d.classid,d.objid,d.objsubid FROM pg_catalog.pg_depend d WHERE "
    "d.refclassid=$1::text::regclass AND d.refobjid=$2 AND ($3::smallint=0 OR d.refobjsubid=$3::smallint) AND "
    "d.deptype IN ('n','a')),\n"
    "        objects AS (\n"
    "        SELECT CASE WHEN d.objsubid>0 THEN 'column' ELSE 'table' END::text AS kind,n.nspname::text AS "
    "schema,c.relname::text AS relation,CASE WHEN d.objsubid>0 THEN a.attname ELSE c.relname END::text AS "
    "name,NULL::text AS arguments,NULL::text AS routine_kind,'Catalog relation dependency'::text AS description FROM "
    "dependencies d JOIN pg_catalog.pg_class c ON d.classid='pg_catalog.pg_class'::regclass AND c.oid=d.objid JOIN "
    "pg_catalog.pg_namespace n ON n.oid=c.relnamespace LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid=c.oid AND "
    "a.attnum=d.objsubid AND NOT a.attisdropped WHERE c.relkind IN ('r','p','v','m','f')\n"
    "        UNION ALL SELECT 'table',n.nspname::text,c.relname::text,c.relname::text,NULL,NULL,'View query "
    "dependency' FROM dependencies d JOIN pg_catalog.pg_rewrite r ON d.classid='pg_catalog.pg_rewrite'::regclass AND "
    "r.oid=d.objid JOIN pg_catalog.pg_class c ON c.oid=r.ev_class JOIN pg_catalog.pg_namespace n ON "
    "n.oid=c.relnamespace WHERE c.relkind IN ('v','m')\n"
    "        UNION ALL SELECT 'column',n.nspname::text,c.relname::text,a.attname::text,NULL,NULL,'Column default or "
    "generation dependency' FROM dependencies d JOIN pg_catalog.pg_attrdef adef ON "
    "d.classid='pg_catalog.pg_attrdef'::regclass AND adef.oid=d.objid JOIN pg_catalog.pg_class c ON "
    "c.oid=adef.adrelid JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace JOIN pg_catalog.pg_attribute a ON "
    "a.attrelid=c.oid AND a.attnum=adef.adnum AND NOT a.attisdropped\n"
    "        UNION ALL SELECT 'table',n.nspname::text,c.relname::text,c.relname::text,NULL,NULL,'Constraint "
    "dependency' FROM dependencies d JOIN pg_catalog.pg_constraint k ON "
    "d.classid='pg_catalog.pg_constraint'::regclass AND k.oid=d.objid JOIN pg_catalog.pg_class c ON c.oid=k.conrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace\n"
    "        UNION ALL SELECT "
    "'routine',n.nspname::text,NULL,p.proname::text,pg_catalog.pg_get_function_identity_arguments(p.oid),CASE "
    "p.prokind WHEN 'p' THEN 'procedure' WHEN 'a' THEN 'aggregate' WHEN 'w' THEN 'window' ELSE 'function' "
    "END,'Catalog routine dependency' FROM dependencies d JOIN pg_catalog.pg_proc p ON "
    "d.classid='pg_catalog.pg_proc'::regclass AND p.oid=d.objid JOIN pg_catalog.pg_namespace n ON "
    "n.oid=p.pronamespace WHERE pg_catalog.has_function_privilege(p.oid,'EXECUTE')\n"
    "        UNION ALL SELECT 'type',n.nspname::text,NULL,t.typname::text,NULL,NULL,'Catalog type dependency' FROM "
    "dependencies d JOIN pg_catalog.pg_type t ON d.classid='pg_catalog.pg_type'::regclass AND t.oid=d.objid JOIN "
    "pg_catalog.pg_namespace n ON n.oid=t.typnamespace WHERE t.typtype IN ('e','d','c','r') AND (t.typrelid=0 OR "
    "EXISTS(SELECT 1 FROM pg_catalog.pg_class c WHERE c.oid=t.typrelid AND c.relkind='c')))\n"
    "        SELECT DISTINCT kind,schema,relation,name,arguments,routine_kind,description FROM objects WHERE name IS "
    "NOT NULL AND pg_catalog.has_schema_privilege(schema,'USAGE') ORDER BY schema,name,kind,arguments LIMIT 1001";

// Ordinality pairs each local column with the referenced one at the same position. For a key (a,
// b) referencing (x, y), asking about y matches confkey[2] and returns only b; with $2 = 0 both a
// and b come back.
constexpr std::string_view foreign_key_search =
    "SELECT n.nspname::text,c.relname::text,k.conname::text,a.attname::text FROM pg_catalog.pg_constraint k JOIN "
    "pg_catalog.pg_class c ON c.oid=k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace CROSS JOIN "
    "LATERAL pg_catalog.unnest(k.conkey) WITH ORDINALITY AS keys(local_key,ordinal) JOIN pg_catalog.pg_attribute a "
    "ON a.attrelid=c.oid AND a.attnum=keys.local_key WHERE k.contype='f' AND k.confrelid=$1 AND ($2::smallint=0 OR "
    "k.confkey[keys.ordinal]=$2::smallint) AND pg_catalog.has_schema_privilege(n.oid,'USAGE') ORDER BY "
    "n.nspname,c.relname,k.conname,a.attnum LIMIT 1001";

constexpr std::string_view timed_out = "Finding catalog dependencies timed out.";

// Columns fall under pg_class with tables, since a column is addressed by its relation's oid plus
// an attribute number. The names are schema-qualified so the regclass cast doesn't depend on the
// search path.
std::string_view catalog_class(ObjectDefinitionKind kind) {
    switch (kind) {
        case ObjectDefinitionKind::routine: return "pg_catalog.pg_proc";
        case ObjectDefinitionKind::type: return "pg_catalog.pg_type";
        default: return "pg_catalog.pg_class";
    }
}

// The enumerator's value is used as an index without a bounds check, so the names must stay in
// enumerator order.
std::string_view kind_word(ObjectDefinitionKind kind) {
    return model::EnumNames<ObjectDefinitionKind>::names[static_cast<std::size_t>(kind)];
}

// Builds text such as "app.orders.id" for a column or "app.run(integer)" for a routine. An empty
// but present argument list still prints "()". Names aren't quoted, so the label is not usable as
// SQL.
std::string usage_label(const ObjectDefinitionTarget& target) {
    std::string label = target.schema + "." + (target.table ? *target.table + "." : std::string()) + target.name;
    if (target.arguments) label += "(" + *target.arguments + ")";
    return label;
}

// Keeps entries in the order found, and the first description given for a target wins. The scan is
// linear, but the query limits bound it: at most 1001 dependency rows, plus two entries for each
// of 1001 foreign-key rows.
struct Collector {
    std::vector<ObjectUsage> entries;

    bool contains(const ObjectDefinitionTarget& target) const {
        return std::ranges::any_of(entries, [&](const ObjectUsage& entry) { return entry.target == target; });
    }
    void add(ObjectDefinitionTarget target, std::string description) {
        if (contains(target)) return;
        // Word and label are derived first, because the target is moved away in the last line.
        std::string kind(kind_word(target.kind));
        std::string label = usage_label(target);
        entries.push_back({std::move(target), std::move(label), std::move(kind), std::move(description)});
    }
};

// Reads the kind words produced by dependency_search. Views arrive as 'table' as well, so they
// take the fallback.
ObjectDefinitionKind row_kind(const std::string& kind) {
    if (kind == "type") return ObjectDefinitionKind::type;
    if (kind == "routine") return ObjectDefinitionKind::routine;
    if (kind == "column") return ObjectDefinitionKind::column;
    return ObjectDefinitionKind::table;
}

// The requested object itself: kind, schema, name, table and arguments equal.
bool is_requested(const ObjectDefinitionTarget& candidate, const ObjectDefinitionTarget& requested) {
    // A table can depend on itself, for example through a check constraint on one of its columns.
    // Overloads differ in arguments and so stay listed; routine_kind isn't compared.
    return candidate.kind == requested.kind && candidate.schema == requested.schema && candidate.name == requested.name &&
           candidate.table == requested.table && candidate.arguments == requested.arguments;
}

// A table's own columns show up through their defaults and generation expressions (pg_attrdef depends on the
// column it belongs to); they are parts of the table, not uses of it.
bool is_own_column(const ObjectDefinitionTarget& candidate, const ObjectDefinitionTarget& requested) {
    // Applies to table requests only. When a column is requested, another column of that table
    // generated from it is a real use and remains.
    return requested.kind == ObjectDefinitionKind::table && candidate.kind == ObjectDefinitionKind::column &&
           candidate.schema == requested.schema && candidate.table == requested.name;
}

// Runs its queries one after another on `client`, whose transaction the caller has to open. Any
// failure ends the search without a partial list.
asio::awaitable<std::expected<ObjectUsages, AppError>> search(postgres::SharedConnection client, ObjectDefinitionTarget target) {
    if (auto valid = validate_definition_target(target); !valid) co_return std::unexpected(std::move(valid.error()));
    auto identity = co_await resolve_object_identity(client, target);
    if (!identity) co_return std::unexpected(std::move(identity.error()));

    Collector found;
    auto dependants = co_await query_rows(client, typed_statement(dependency_search, postgres::text_parameter(std::string(catalog_class(target.kind))),
                                                                      postgres::oid_parameter(identity->oid),
                                                                      postgres::int2_parameter(identity->attnum)));
    if (!dependants) co_return std::unexpected(std::move(dependants.error()));
    for (const auto& row : *dependants) {
        ObjectDefinitionTarget candidate = new_object_target(row_kind(text_at(row, 0)), text_at(row, 1), text_at(row, 3));
        // Set for columns only. On table rows the relation repeats the name, and copying it would
        // label the table "app.orders.orders" and stop it from matching the same table found
        // through a foreign key.
        if (candidate.kind == ObjectDefinitionKind::column) candidate.table = row[2];
        if (candidate.kind == ObjectDefinitionKind::routine) {
            // Arguments tell overloads apart, both in is_requested and in the label.
            candidate.arguments = row[4];
            candidate.routine_kind = row[5];
        }
        // Filtering before the add keeps the object itself from using up a place under the
        // maximum.
        if (is_requested(candidate, target) || is_own_column(candidate, target)) continue;
        found.add(std::move(candidate), text_at(row, 6));
    }
    // Foreign keys reference relations, so routines and types skip this query. It adds what the
    // first one lacks: the referencing columns and the constraint's name.
    if (target.kind == ObjectDefinitionKind::table || target.kind == ObjectDefinitionKind::column) {
        auto keys = co_await query_rows(client, typed_statement(foreign_key_search, postgres::oid_parameter(identity->oid), postgres::int2_parameter(identity->attnum)));
        if (!keys) co_return std::unexpected(std::move(keys.error()));
        for (const auto& row : *keys) {
            std::string description = "Foreign key " + text_at(row, 2);
            // If the dependency query already listed this table, the add does nothing and the
            // earlier description stays; the key's name then shows on the column entry. A
            // two-column key adds its table once and each column separately. The description is
            // copied here because the next line moves it.
            found.add(new_object_target(ObjectDefinitionKind::table, text_at(row, 0), text_at(row, 1)), description);
            found.add(new_column_target(text_at(row, 0), text_at(row, 1), text_at(row, 3)), std::move(description));
        }
    }
    ObjectUsages usages;
    // Present in every successful result, even one with no entries.
    usages.warnings.emplace_back(usages_standing_warning);
    // Exactly max_usages entries pass without the extra warning. The cut takes the tail, so
    // entries found only through foreign keys go first.
    if (found.entries.size() > max_usages) {
        found.entries.resize(max_usages);
        usages.warnings.emplace_back(usages_limited_warning);
    }
    usages.entries = std::move(found.entries);
    co_return usages;
}

}  // namespace

asio::awaitable<std::expected<ObjectUsages, AppError>> find_object_usages(model::ConnectionConfig config,
                                                                          ObjectDefinitionTarget target) {
    // Checked before connecting, so an invalid target fails without opening a session.
    if (auto valid = validate_definition_target(target); !valid) co_return std::unexpected(std::move(valid.error()));
    auto opened = co_await database::open_sql_session(std::move(config), usages_operation);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    // `opened` stays in this coroutine's frame until the search below has finished.
    auto client = opened->second.sql;
    // Calling search only creates the coroutine; asio starts it when it is awaited, so its queries
    // can run after the transaction has begun. The deadline covers transaction and search, but not
    // opening the session.
    auto outcome = co_await with_deadline(
        catalog::in_read_transaction(client, catalog::begin_object_read, search(client, std::move(target))), usages_deadline);
    // An empty outcome means the deadline passed. Otherwise it holds the search's own result,
    // entries or error, which is handed on unchanged.
    if (!outcome) co_return std::unexpected(app_error_from_message(std::string(timed_out)));
    co_return std::move(*outcome);
}

}  // namespace sorvel::definitions
