/*
 * Reads a PostgreSQL database's catalog into the model: schemas, relations with their columns and
 * keys, routines, foreign keys and types. load_catalog picks one of three shapes, a summary, the
 * details of chosen relations or everything, and runs the loaders one after another, stopping at
 * the first error. The loaders put their SQL together from fixed pieces, with names passed as
 * parameters, and read result cells by position, so a change to a SELECT list must be matched in
 * the loop that reads it.
 */
#include "catalog/catalog_queries.hpp"

#include <map>
#include <utility>

#include "postgres/typed_query.hpp"
#include "postgres/text_values.hpp"

namespace sorvel::catalog {
namespace {

using postgres::oid_array_parameter;
using postgres::query_one;
using postgres::query_rows;
using postgres::Row;
using postgres::text_array_parameter;
using postgres::text_at;
using postgres::text_parameter;
using postgres::typed_statement;

// Only schemas the user may use are listed, without the system, TOAST and temporary ones.
// pg_catalog is absent here, although the routine and type queries can still return its entries.
constexpr std::string_view schemas_query =
    "SELECT nspname::text FROM pg_catalog.pg_namespace WHERE nspname NOT IN ('pg_catalog', 'information_schema') AND "
    "nspname NOT LIKE 'pg_toast%' AND nspname NOT LIKE 'pg_temp_%' AND pg_catalog.has_schema_privilege(oid, 'USAGE') "
    "ORDER BY nspname";

// Comments are cut to 1024 characters, and '…' is added only when something was cut: 1500
// characters give 1024 and the mark, exactly 1024 give no mark. NULLIF turns an empty comment into
// NULL, and since NULL joined to text stays NULL, a relation without a comment gets none. The
// relkind list keeps indexes, sequences and composite types out.
constexpr std::string_view relations_query =
    "SELECT n.nspname::text, c.relname::text, c.relkind::text,\n"
    "        NULLIF(pg_catalog.left(pg_catalog.obj_description(c.oid, 'pg_class'), 1024), '') ||\n"
    "            CASE WHEN pg_catalog.length(pg_catalog.obj_description(c.oid, 'pg_class')) > 1024 THEN '…' ELSE '' END\n"
    "        FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "        WHERE c.relkind IN ('r', 'v', 'm', 'f', 'p') AND n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "        AND n.nspname NOT LIKE 'pg_toast%' AND n.nspname NOT LIKE 'pg_temp_%' AND "
    "pg_catalog.has_schema_privilege(n.oid, 'USAGE') ORDER BY n.nspname, c.relname";

// pg_get_function_result gives NULL for a procedure, which COALESCE turns into 'void'. Routines
// the user may not execute are left out.
constexpr std::string_view routines_head =
    "SELECT n.nspname::text, p.proname::text, pg_catalog.pg_get_function_identity_arguments(p.oid),\n"
    "        COALESCE(pg_catalog.pg_get_function_result(p.oid), 'void'), p.prokind::text FROM pg_catalog.pg_proc p\n"
    "        JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
    "        WHERE n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg_toast%'\n"
    "        AND n.nspname NOT LIKE 'pg_temp_%' AND pg_catalog.has_schema_privilege(n.oid, 'USAGE')\n"
    "        AND pg_catalog.has_function_privilege(p.oid, 'EXECUTE')\n";
constexpr std::string_view routines_in_schemas = "        AND n.nspname::text = ANY($1::text[])\n";
// The built-in pg_catalog schema contributes its functions, aggregates and window functions but
// not its procedures. Overloads share a name, so the oid settles their order.
constexpr std::string_view routines_tail =
    "        AND (n.nspname <> 'pg_catalog' OR p.prokind IN ('f', 'a', 'w'))\n"
    "        ORDER BY n.nspname, p.proname, p.oid";

// conkey and confkey are unnested side by side, so a row pairs a source column with the column it
// references, and both lists are gathered in that order. A key (a, b) to (x, y) gives the rows a-x
// and b-y and ends as {a,b} and {x,y}. Index i of one list must keep matching index i of the
// other.
constexpr std::string_view foreign_keys_head =
    "SELECT ns.nspname::text, rel.relname::text,\n"
    "        pg_catalog.array_agg(src.attname::text ORDER BY keys.ordinality),\n"
    "        target_ns.nspname::text, target.relname::text,\n"
    "        pg_catalog.array_agg(dst.attname::text ORDER BY keys.ordinality)\n"
    "        FROM pg_catalog.pg_constraint fk\n"
    "        JOIN pg_catalog.pg_class rel ON rel.oid = fk.conrelid\n"
    "        JOIN pg_catalog.pg_namespace ns ON ns.oid = rel.relnamespace\n"
    "        JOIN pg_catalog.pg_class target ON target.oid = fk.confrelid\n"
    "        JOIN pg_catalog.pg_namespace target_ns ON target_ns.oid = target.relnamespace\n"
    "        CROSS JOIN LATERAL ROWS FROM (pg_catalog.unnest(fk.conkey), pg_catalog.unnest(fk.confkey)) WITH "
    "ORDINALITY AS keys(src, dst, ordinality)\n"
    "        JOIN pg_catalog.pg_attribute src ON src.attrelid = rel.oid AND src.attnum = keys.src\n"
    "        JOIN pg_catalog.pg_attribute dst ON dst.attrelid = target.oid AND dst.attnum = keys.dst\n"
    "        WHERE fk.contype = 'f'";
// The two arrays are also unnested side by side, so equal positions form one relation. Asking for
// a.t1 and b.t2 does not match a.t2, which two separate ANY tests would let through. The filter
// looks at the referencing table only, not at the table it points to.
constexpr std::string_view foreign_keys_of_relations =
    " AND EXISTS (SELECT 1 FROM ROWS FROM (pg_catalog.unnest($1::text[]), pg_catalog.unnest($2::text[])) AS "
    "requested(schema_name, table_name) WHERE requested.schema_name = ns.nspname::text AND requested.table_name = "
    "rel.relname::text)";
// Both schemas must be usable, so a key into a schema closed to the user is not shown. Grouping by
// the constraint's oid keeps two foreign keys between the same tables apart.
constexpr std::string_view foreign_keys_tail =
    "\n        AND ns.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "        AND ns.nspname NOT LIKE 'pg_toast%' AND ns.nspname NOT LIKE 'pg_temp_%'\n"
    "        AND pg_catalog.has_schema_privilege(ns.oid, 'USAGE') AND pg_catalog.has_schema_privilege(target_ns.oid, "
    "'USAGE')\n"
    "        GROUP BY fk.oid, ns.nspname, rel.relname, target_ns.nspname, target.relname\n"
    "        ORDER BY ns.nspname, rel.relname, fk.oid";

// The label array is filled from pg_enum for an enum in its declared order, and is empty for the
// other kinds of type.
constexpr std::string_view types_head =
    "SELECT n.nspname::text, t.typname::text,\n"
    "        CASE t.typtype WHEN 'e' THEN 'enum' WHEN 'd' THEN 'domain' WHEN 'c' THEN 'composite'\n"
    "        WHEN 'r' THEN 'range' WHEN 'm' THEN 'multirange' WHEN 'p' THEN 'pseudo' ELSE 'type' END,\n"
    "        ARRAY(SELECT e.enumlabel::text FROM pg_catalog.pg_enum e WHERE e.enumtypid = t.oid ORDER BY "
    "e.enumsortorder)\n"
    "        FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace\n"
    "        LEFT JOIN pg_catalog.pg_class c ON c.oid = t.typrelid\n"
    "        WHERE n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg_toast%'\n"
    "        AND n.nspname NOT LIKE 'pg_temp_%' AND pg_catalog.has_schema_privilege(n.oid, 'USAGE')\n";
constexpr std::string_view types_in_schemas = "        AND n.nspname::text = ANY($1::text[])\n";
// The typelem and typlen test drops ordinary array types, which have an element type and variable
// length, but keeps fixed-length types such as point that also name an element type. A composite
// type stays only if it stands alone (relkind 'c'), so the row type behind every table does not
// appear.
constexpr std::string_view types_tail =
    "        AND pg_catalog.has_type_privilege(t.oid, 'USAGE') AND t.typisdefined\n"
    "        AND (t.typelem = 0 OR t.typlen <> -1) AND (t.typtype <> 'c' OR c.relkind = 'c')\n"
    "        ORDER BY n.nspname, t.typname";

// The relation and column comments come from joins on pg_description rather
// than obj_description and col_description, and enum labels are looked for
// only for enum, domain and array columns: the same rows as the function-call
// form, without four function calls and a recursive query per column (which
// took 4.3 s instead of 0.7 s for 5,000 tables of 20 columns).
constexpr std::string_view columns_query =
    "SELECT n.nspname::text, c.relname::text, c.relkind::text,\n"
    "        a.attname::text, pg_catalog.format_type(a.atttypid, a.atttypmod),\n"
    "        NOT a.attnotnull,\n"
    "        EXISTS (SELECT 1 FROM pg_catalog.pg_constraint pk WHERE pk.conrelid = a.attrelid AND pk.contype = 'p' AND "
    "a.attnum = ANY(pk.conkey)),\n"
    "        NULLIF(pg_catalog.left(rd.description, 1024), '') ||\n"
    "            CASE WHEN pg_catalog.length(rd.description) > 1024 THEN '…' ELSE '' END,\n"
    "        NULLIF(pg_catalog.left(cd.description, 1024), '') ||\n"
    "            CASE WHEN pg_catalog.length(cd.description) > 1024 THEN '…' ELSE '' END,\n"
    "        CASE WHEN at.typtype IN ('e', 'd') OR (at.typcategory = 'A' AND at.typelem <> 0) THEN ARRAY(\n"
    "            WITH RECURSIVE column_type(oid, depth) AS (\n"
    "                SELECT a.atttypid, 0\n"
    "                UNION ALL\n"
    "                SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.typelem END, ct.depth + 1\n"
    "                FROM column_type ct JOIN pg_catalog.pg_type t ON t.oid = ct.oid\n"
    "                WHERE ct.depth < 8 AND (t.typtype = 'd' OR (t.typcategory = 'A' AND t.typelem <> 0))\n"
    "            )\n"
    "            SELECT e.enumlabel::text FROM pg_catalog.pg_enum e\n"
    "            JOIN column_type ct ON ct.oid = e.enumtypid\n"
    "            ORDER BY e.enumsortorder LIMIT 65\n"
    "        ) ELSE '{}'::text[] END, c.oid\n"
    "        FROM pg_catalog.pg_class c\n"
    "        JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "        LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped\n"
    "        LEFT JOIN pg_catalog.pg_type at ON at.oid = a.atttypid\n"
    "        LEFT JOIN pg_catalog.pg_description rd ON rd.objoid = c.oid AND rd.classoid = "
    "'pg_catalog.pg_class'::pg_catalog.regclass AND rd.objsubid = 0\n"
    "        LEFT JOIN pg_catalog.pg_description cd ON cd.objoid = c.oid AND cd.classoid = "
    "'pg_catalog.pg_class'::pg_catalog.regclass AND cd.objsubid = a.attnum\n"
    "        WHERE c.relkind IN ('r', 'v', 'm', 'f', 'p')\n"
    "        AND n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "        AND n.nspname NOT LIKE 'pg_toast%' AND n.nspname NOT LIKE 'pg_temp_%'\n"
    "        AND pg_catalog.has_schema_privilege(n.oid, 'USAGE')";
constexpr std::string_view columns_filter = " AND n.nspname::text = $1 AND c.relname::text = $2";
// Ordering by attnum lists the columns of a relation in table order, which load_table_details
// keeps as it appends them.
constexpr std::string_view columns_order = " ORDER BY n.nspname, c.relname, a.attnum";

// Finds up to 17 unique constraints for each oid, shortest first. Partial, expression, invalid and
// unvalidated ones are left out, as they do not promise uniqueness over plain columns for all
// rows. The true column count travels beside the names, because names stop at 65: a key of 70
// columns arrives with 65 names and the count 70, and judge_unique_key sees the mismatch.
constexpr std::string_view unique_keys_query =
    "SELECT selected.oid, keys.columns, keys.column_count\n"
    "            FROM pg_catalog.unnest($1::oid[]) AS selected(oid)\n"
    "            CROSS JOIN LATERAL (\n"
    "                SELECT ARRAY(\n"
    "                    SELECT a.attname::text\n"
    "                    FROM pg_catalog.unnest(c.conkey) WITH ORDINALITY AS key(attnum, ord)\n"
    "                    JOIN pg_catalog.pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = key.attnum AND NOT "
    "a.attisdropped\n"
    "                    ORDER BY key.ord LIMIT 65\n"
    "                ) AS columns, pg_catalog.cardinality(c.conkey) AS column_count\n"
    "                FROM pg_catalog.pg_constraint c\n"
    "                JOIN pg_catalog.pg_index i ON i.indexrelid = c.conindid\n"
    "                WHERE c.conrelid = selected.oid AND c.contype = 'u' AND c.convalidated\n"
    "                    AND i.indisunique AND i.indisvalid AND i.indpred IS NULL AND i.indexprs IS NULL\n"
    "                ORDER BY pg_catalog.cardinality(c.conkey), c.conname, c.oid LIMIT 17\n"
    "            ) AS keys";

// The argument false leaves out schemas that PostgreSQL searches implicitly, such as pg_catalog.
constexpr std::string_view search_path_query = "SELECT pg_catalog.current_schemas(false)::text[]";

std::string relation_kind(const std::string& letter) {
    if (letter == "f") return "foreign table";
    if (letter == "m") return "materialized view";
    if (letter == "v") return "view";
    if (letter == "p") return "partitioned table";
    // The queries select five relkinds, so what reaches this line is 'r', an ordinary table.
    return "table";
}

std::string routine_kind(const std::string& letter) {
    if (letter == "a") return "aggregate";
    if (letter == "p") return "procedure";
    if (letter == "w") return "window";
    return "function";
}

// A text array column; NULL elements and a NULL array give nothing.
std::string compact_json(const std::vector<std::string>& list) { return model::write_json(list, model::JsonStyle::compact); }

asio::awaitable<std::expected<std::vector<std::string>, AppError>> load_schemas(postgres::SharedConnection client) {
    auto rows = co_await query_rows(client, typed_statement(schemas_query));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    std::vector<std::string> schemas;
    for (const auto& row : *rows) schemas.push_back(text_at(row, 0));
    co_return schemas;
}

asio::awaitable<std::expected<std::vector<model::TableInfo>, AppError>> load_relations(postgres::SharedConnection client) {
    auto rows = co_await query_rows(client, typed_statement(relations_query));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    std::vector<model::TableInfo> tables;
    for (const auto& row : *rows) {
        model::TableInfo table;
        table.schema = text_at(row, 0);
        table.name = text_at(row, 1);
        table.kind = relation_kind(text_at(row, 2));
        // Copied as the optional cell, so a missing comment stays missing instead of becoming an
        // empty text.
        table.comment = row[3];
        tables.push_back(std::move(table));
    }
    co_return tables;
}

// Without a list, the routines of all usable schemas are loaded. An empty list is different: the
// filter is added with an empty array, ANY matches nothing, and the result is empty. load_types
// treats its list the same way.
asio::awaitable<std::expected<std::vector<model::RoutineInfo>, AppError>> load_routines(
    postgres::SharedConnection client, std::optional<std::vector<std::string>> schemas) {
    std::string sql(routines_head);
    if (schemas) sql += routines_in_schemas;
    sql += routines_tail;
    // This condition must agree with the one that adds the filter, because $1 exists in the SQL
    // only when the filter does.
    auto statement = schemas ? typed_statement(sql, text_array_parameter(*schemas)) : typed_statement(sql);
    auto rows = co_await query_rows(client, std::move(statement));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    std::vector<model::RoutineInfo> routines;
    for (const auto& row : *rows) {
        routines.push_back({text_at(row, 0), text_at(row, 1), text_at(row, 2), text_at(row, 3), routine_kind(text_at(row, 4))});
    }
    co_return routines;
}

asio::awaitable<std::expected<std::vector<model::ForeignKeyInfo>, AppError>> load_foreign_keys(
    postgres::SharedConnection client, std::optional<std::vector<CatalogRelation>> relations) {
    std::string sql(foreign_keys_head);
    if (relations) sql += foreign_keys_of_relations;
    sql += foreign_keys_tail;
    postgres::Statement statement;
    if (relations) {
        // Both vectors are filled in the same loop, which keeps them equal in length and in step,
        // as the side-by-side unnest in the filter needs.
        std::vector<std::string> schemas;
        std::vector<std::string> names;
        for (const auto& relation : *relations) {
            schemas.push_back(relation.schema);
            names.push_back(relation.name);
        }
        statement = typed_statement(sql, text_array_parameter(schemas), text_array_parameter(names));
    } else {
        statement = typed_statement(sql);
    }
    auto rows = co_await query_rows(client, std::move(statement));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    std::vector<model::ForeignKeyInfo> keys;
    for (const auto& row : *rows) {
        keys.push_back({text_at(row, 0), text_at(row, 1), postgres::text_array_elements(row[2]), text_at(row, 3),
                        text_at(row, 4), postgres::text_array_elements(row[5])});
    }
    co_return keys;
}

asio::awaitable<std::expected<std::vector<model::DatabaseTypeInfo>, AppError>> load_types(
    postgres::SharedConnection client, std::optional<std::vector<std::string>> schemas) {
    std::string sql(types_head);
    if (schemas) sql += types_in_schemas;
    sql += types_tail;
    auto statement = schemas ? typed_statement(sql, text_array_parameter(*schemas)) : typed_statement(sql);
    auto rows = co_await query_rows(client, std::move(statement));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    std::vector<model::DatabaseTypeInfo> types;
    for (const auto& row : *rows) {
        types.push_back({text_at(row, 0), text_at(row, 1), text_at(row, 2), postgres::text_array_elements(row[3])});
    }
    co_return types;
}

using RelationName = std::pair<std::string, std::string>;

// The compact JSON text of [schema, name], as a details load lists what it loaded.
std::string relation_key(const CatalogRelation& relation) {
    // For schema public and table orders the key is ["public","orders"]; JSON quoting keeps names
    // with dots or quotes unambiguous.
    std::vector<std::string> pair{relation.schema, relation.name};
    return compact_json(pair);
}

postgres::Statement columns_statement(const std::optional<CatalogRelation>& filter) {
    std::string sql(columns_query);
    if (!filter) return typed_statement(sql.append(columns_order));
    sql.append(columns_filter).append(columns_order);
    return typed_statement(sql, text_parameter(filter->schema), text_parameter(filter->name));
}

// Adds one unique key to its relation unless a cap is reached, which marks the relation truncated.
void judge_unique_key(model::TableInfo& table, std::vector<std::string> columns, std::uint64_t column_count) {
    // A key is taken whole or not at all, since a shortened column list would claim a uniqueness
    // the table does not have. A count that differs from the number of names means names were cut
    // off or missing.
    if (table.unique_keys.size() >= max_unique_keys || columns.empty() || columns.size() > max_unique_key_columns ||
        columns.size() != column_count) {
        table.unique_keys_truncated = true;
        return;
    }
    // The size is worked out before the key is added. With no keys yet the list is [] with 2
    // bytes, and ["id"] has 6, so the total of 8 is exactly the size of [["id"]].
    const std::size_t current = model::write_json(table.unique_keys, model::JsonStyle::compact).size();
    const std::size_t added = compact_json(columns).size();
    // The sum stops at SIZE_MAX instead of wrapping round to a small number that would pass the
    // limit.
    const std::size_t total = current > SIZE_MAX - added ? SIZE_MAX : current + added;
    // Reaching the limit already refuses the key. A second or later key also needs a comma that
    // the total does not count, and this comparison leaves room for that byte.
    if (total >= max_unique_keys_json) {
        table.unique_keys_truncated = true;
        return;
    }
    table.unique_keys.push_back(std::move(columns));
}

}  // namespace

// Builds tables from two queries on the control connection. The first gives one row per column,
// merged by schema and name; the second gives the unique keys, which carry only an oid and find
// their table through by_oid. Without a filter, every relation the query can see is loaded.
asio::awaitable<std::expected<std::vector<model::TableInfo>, AppError>> load_table_details(database::DatabaseSession session,
                                                                                           std::optional<CatalogRelation> filter) {
    auto rows = co_await query_rows(session.control, columns_statement(filter));
    if (!rows) co_return std::unexpected(std::move(rows.error()));

    std::map<std::uint32_t, RelationName> by_oid;
    std::map<RelationName, model::TableInfo> relations;
    for (const auto& row : *rows) {
        // An unreadable oid becomes 0, which PostgreSQL uses for no object, so that relation
        // simply gets no unique keys.
        auto oid = postgres::parse_u32(row[10]).value_or(0);
        RelationName name{text_at(row, 0), text_at(row, 1)};
        by_oid.try_emplace(oid, name);
        // The first row of a relation creates its entry and sets the relation's own fields; later
        // rows only add a column. A table with three columns gives three rows and one entry.
        auto [entry, created] = relations.try_emplace(name);
        model::TableInfo& table = entry->second;
        if (created) {
            table.schema = name.first;
            table.name = name.second;
            table.kind = relation_kind(text_at(row, 2));
            table.comment = row[7];
        }
        // The column join is a left join, so a relation without columns still gives one row, with
        // NULL here. It stays in the result with an empty column list.
        if (!row[3]) continue;
        model::ColumnInfo column;
        column.name = *row[3];
        column.data_type = text_at(row, 4);
        column.nullable = postgres::text_true(row[5]);
        column.primary_key = postgres::text_true(row[6]);
        column.comment = row[8];
        column.enum_values = postgres::text_array_elements(row[9]);
        // The query sends at most 65 labels for a column. A list over the limit is cut and marked,
        // so a reader can tell it from a complete one.
        if (column.enum_values.size() > max_enum_values) {
            column.enum_values.resize(max_enum_values);
            column.enum_values_truncated = true;
        }
        table.columns.push_back(std::move(column));
    }

    // Without relations there are no keys to ask for, so the second query is skipped.
    if (!by_oid.empty()) {
        std::vector<std::uint32_t> oids;
        for (const auto& [oid, name] : by_oid) oids.push_back(oid);
        auto keys = co_await query_rows(session.control, typed_statement(unique_keys_query, oid_array_parameter(oids)));
        if (!keys) co_return std::unexpected(std::move(keys.error()));
        for (const auto& row : *keys) {
            auto oid = postgres::parse_u32(row[0]);
            auto owner = oid ? by_oid.find(*oid) : by_oid.end();
            if (owner == by_oid.end()) continue;
            const auto count = postgres::parse_i64(row[2]).value_or(-1);
            // A count that is unreadable or negative becomes the largest number, which no list of
            // names can equal, so judge_unique_key marks the table truncated instead of trusting
            // the key.
            judge_unique_key(relations[owner->second], postgres::text_array_elements(row[1]), count < 0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(count));
        }
    }

    std::vector<model::TableInfo> tables;
    tables.reserve(relations.size());
    // The tables come out in the map's order, by the bytes of schema and then name, whatever
    // collation the server sorted by.
    for (auto& [name, table] : relations) tables.push_back(std::move(table));
    co_return tables;
}

// Asks the SQL session first, because a search path set there applies to that session alone and
// the control connection would not show it. If that fails for whatever reason, the first error is
// dropped and the control connection answers instead.
asio::awaitable<std::expected<std::vector<std::string>, AppError>> read_search_path(database::DatabaseSession session) {
    auto first = co_await query_one(session.sql, typed_statement(search_path_query));
    if (first) co_return postgres::text_array_elements((*first)[0]);
    // The SQL session may sit in the user's aborted transaction.
    auto second = co_await query_one(session.control, typed_statement(search_path_query));
    if (!second) co_return std::unexpected(std::move(second.error()));
    co_return postgres::text_array_elements((*second)[0]);
}

// Fills a SchemaInfo according to the request. A details load skips the search path and the schema
// list and records what it loaded; a summary stops after the plain relations; what remains is the
// full load. A failed step ends the load with its error, so a partly filled result is not
// returned.
asio::awaitable<std::expected<model::SchemaInfo, AppError>> load_catalog(database::DatabaseSession session,
                                                                        CatalogLoadRequest request) {
    auto client = session.control;
    model::SchemaInfo info;
    if (auto* details = std::get_if<DetailsLoad>(&request)) {
        // The relations are loaded one at a time, each with its own filter, and one that is not
        // found adds nothing.
        for (const auto& relation : details->tables) {
            std::optional<CatalogRelation> filter = relation;
            auto tables = co_await load_table_details(session, std::move(filter));
            if (!tables) co_return std::unexpected(std::move(tables.error()));
            for (auto& table : *tables) info.tables.push_back(std::move(table));
        }
        std::optional<std::vector<std::string>> schemas = details->schemas;
        // The schema list is copied here and moved only into load_types below, its last use, so
        // this order matters if the steps are rearranged.
        auto routines = co_await load_routines(client, schemas);
        if (!routines) co_return std::unexpected(std::move(routines.error()));
        info.routines = std::move(*routines);
        std::optional<std::vector<CatalogRelation>> relations = details->tables;
        auto keys = co_await load_foreign_keys(client, std::move(relations));
        if (!keys) co_return std::unexpected(std::move(keys.error()));
        info.foreign_keys = std::move(*keys);
        auto types = co_await load_types(client, std::move(schemas));
        if (!types) co_return std::unexpected(std::move(types.error()));
        info.types = std::move(*types);
        model::CatalogState state;
        // Every requested relation is recorded, also one that gave no rows.
        for (const auto& relation : details->tables) state.loaded_tables.push_back(relation_key(relation));
        state.loaded_schemas = details->schemas;
        info.catalog = std::move(state);
        co_return info;
    }

    auto path = co_await read_search_path(session);
    if (!path) co_return std::unexpected(std::move(path.error()));
    info.search_path = std::move(*path);
    auto schemas = co_await load_schemas(client);
    if (!schemas) co_return std::unexpected(std::move(schemas.error()));
    info.schemas = std::move(*schemas);
    if (std::holds_alternative<SummaryLoad>(request)) {
        auto relations = co_await load_relations(client);
        if (!relations) co_return std::unexpected(std::move(relations.error()));
        info.tables = std::move(*relations);
        // A summary carries a catalog state with nothing loaded, which sets it apart from a full
        // load, where the state stays unset.
        info.catalog = model::CatalogState{};
        co_return info;
    }
    // An empty filter selects all relations, and the two empty lists below do the same for
    // routines, types and foreign keys.
    std::optional<CatalogRelation> everything;
    auto tables = co_await load_table_details(session, std::move(everything));
    if (!tables) co_return std::unexpected(std::move(tables.error()));
    info.tables = std::move(*tables);
    std::optional<std::vector<std::string>> all_schemas;
    auto routines = co_await load_routines(client, all_schemas);
    if (!routines) co_return std::unexpected(std::move(routines.error()));
    info.routines = std::move(*routines);
    std::optional<std::vector<CatalogRelation>> all_relations;
    auto keys = co_await load_foreign_keys(client, std::move(all_relations));
    if (!keys) co_return std::unexpected(std::move(keys.error()));
    info.foreign_keys = std::move(*keys);
    auto types = co_await load_types(client, std::move(all_schemas));
    if (!types) co_return std::unexpected(std::move(types.error()));
    info.types = std::move(*types);
    co_return info;
}

std::string_view detail::relation_columns_query() { return columns_query; }

std::string schema_info_to_json(const model::SchemaInfo& info) { return model::write_json(info, model::JsonStyle::compact); }

}  // namespace sorvel::catalog
