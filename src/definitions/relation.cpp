/*
 * Rebuilds the CREATE statement of a table, partition, view or materialized view from catalog
 * rows. The relation's own row comes first and decides the branch; columns and parents are read
 * next. A view prints its column list and the server's query, a partition its parent and bound,
 * another table its columns and constraints. Indexes and comments follow, since they need the
 * relation to exist. The text grows in one DefinitionBuilder, which records spans for the relation
 * and the columns it declares, and ends in check_definition_size.
 */
#include "definitions/relation.hpp"

#include "postgres/typed_query.hpp"
#include "sql_text/quote_identifier.hpp"
#include "postgres/text_values.hpp"

namespace sorvel::definitions {
namespace {

using postgres::query_one;
using postgres::query_optional;
using postgres::query_rows;
using postgres::text_at;
using postgres::typed_statement;
using postgres::Row;
using postgres::text_true;

// Read by position below, so the order of the select list matters. The partition key is null
// unless the relation is partitioned, and the bound is null unless it is a partition.
constexpr std::string_view relation_row =
    "SELECT c.relkind::text,c.relname::text,c.relpersistence::text,c.relispartition,pg_catalog.pg_get_partkeydef(c.oid),"
    "pg_catalog.pg_get_expr(c.relpartbound,c.oid),pg_catalog.obj_description(c.oid,'pg_class') FROM pg_catalog.pg_class c "
    "WHERE c.oid=$1";

// column_of and the comment loop read these by position. A collation is returned only when it
// differs from the type's own, so plain columns print no COLLATE clause. The pg_attrdef expression
// serves both defaults and generated columns.
constexpr std::string_view column_rows =
    "SELECT a.attname::text,pg_catalog.format_type(a.atttypid,a.atttypmod),a.attnotnull,a.attidentity::text,"
    "a.attgenerated::text,pg_catalog.pg_get_expr(d.adbin,d.adrelid),pg_catalog.col_description(a.attrelid,a.attnum),"
    "a.attnum,a.attislocal, CASE WHEN a.attcollation<>0 AND a.attcollation<>t.typcollation THEN "
    "pg_catalog.quote_ident(n.nspname)||'.'||pg_catalog.quote_ident(c.collname) END FROM pg_catalog.pg_attribute a "
    "JOIN pg_catalog.pg_type t ON t.oid=a.atttypid LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid=a.attrelid AND "
    "d.adnum=a.attnum LEFT JOIN pg_catalog.pg_collation c ON c.oid=a.attcollation LEFT JOIN pg_catalog.pg_namespace n "
    "ON n.oid=c.collnamespace WHERE a.attrelid=$1 AND a.attnum>0 AND NOT a.attisdropped ORDER BY a.attnum";

constexpr std::string_view parent_rows =
    "SELECT n.nspname::text,c.relname::text FROM pg_catalog.pg_inherits i JOIN pg_catalog.pg_class c ON "
    "c.oid=i.inhparent JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace WHERE i.inhrelid=$1 ORDER BY i.inhseqno";

// The cast picks the oid overload; pg_get_viewdef also takes a name as text.
constexpr std::string_view view_body = "SELECT pg_catalog.pg_get_viewdef($1::oid,true)";

// deptype 'i' marks the sequence behind an identity column; a serial column's sequence is tied
// with 'a' and gives no row.
constexpr std::string_view identity_options =
    "SELECT s.seqstart,s.seqincrement,s.seqmin,s.seqmax,s.seqcache,s.seqcycle FROM pg_catalog.pg_sequence s JOIN "
    "pg_catalog.pg_depend d ON d.classid='pg_catalog.pg_class'::regclass AND d.objid=s.seqrelid AND "
    "d.refclassid='pg_catalog.pg_class'::regclass WHERE d.refobjid=$1 AND d.refobjsubid=$2 AND d.deptype='i'";

constexpr std::string_view constraint_rows =
    "SELECT conname::text,pg_catalog.pg_get_constraintdef(oid,true) FROM pg_catalog.pg_constraint WHERE conrelid=$1 "
    "AND conislocal ORDER BY conname";

// Indexes behind the relation's own constraints are left out, as the CONSTRAINT clauses create
// them. The conrelid test matters: a foreign key in another table also records the index it refers
// to, and must not hide it.
constexpr std::string_view index_rows =
    "SELECT i.indexrelid,pg_catalog.pg_get_indexdef(i.indexrelid),n.nspname::text,c.relname::text,"
    "pg_catalog.obj_description(i.indexrelid,'pg_class') FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON "
    "c.oid=i.indexrelid JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace WHERE i.indrelid=$1 AND NOT "
    "EXISTS(SELECT 1 FROM pg_catalog.pg_constraint k WHERE k.conindid=i.indexrelid AND k.conrelid=$1) ORDER BY "
    "c.relname";

constexpr std::string_view unsupported_relation =
    "Definition source supports ordinary and partitioned tables, views and materialized views. Foreign tables "
    "require their server and options and are not reconstructed.";
constexpr std::string_view relation_warning =
    "Catalog-generated definition source omits ownership, grants, triggers, row-security policies, relation/storage "
    "options and dependent objects; it is not a database backup.";
constexpr std::string_view inherited_warning = "Inherited column declarations belong to their parent definition.";

struct ColumnRow {
    std::string name;
    std::string type;
    bool not_null = false;
    std::string identity;
    std::string generated;
    std::optional<std::string> expression;
    std::optional<std::string> comment;
    std::string attnum;
    bool local = true;
    std::optional<std::string> collation;
};

// The indexes follow the select list of column_rows; change both together. Items 5, 6 and 9 keep
// their null, which means no expression, comment or collation.
ColumnRow column_of(const Row& row) {
    return {text_at(row, 0), text_at(row, 1), text_true(row[2]), text_at(row, 3), text_at(row, 4), row[5],
            row[6],       text_at(row, 7), text_true(row[8]), row[9]};
}

postgres::Statement by_oid(std::string_view sql, std::uint32_t oid) {
    return typed_statement(sql, postgres::oid_parameter(oid));
}

// Joins "<schema>"."<name>" of each parent row with ", ".
std::string parent_list(const std::vector<Row>& parents) {
    std::string out;
    for (const auto& parent : parents) {
        if (!out.empty()) out += ", ";
        out += quote_qualified_name(text_at(parent, 0), text_at(parent, 1));
    }
    return out;
}

}  // namespace

asio::awaitable<std::expected<ObjectDefinition, AppError>> relation_definition(postgres::SharedConnection client,
                                                                               ObjectDefinitionTarget target,
                                                                               std::uint32_t oid) {
    auto relation = co_await query_one(client, by_oid(relation_row, oid));
    if (!relation) co_return std::unexpected(std::move(relation.error()));
    const std::string relkind = text_at(*relation, 0);
    // r is an ordinary table, p a partitioned one, v a view and m a materialized view; the rest,
    // such as a foreign table, is refused before further queries.
    if (relkind != "r" && relkind != "p" && relkind != "v" && relkind != "m") {
        co_return std::unexpected(app_error_with_code(code::definition_unsupported, std::string(unsupported_relation)));
    }
    const std::string relname = text_at(*relation, 1);
    const std::string persistence = text_at(*relation, 2);
    const bool partition = text_true((*relation)[3]);
    const auto& partition_key = (*relation)[4];
    const auto& partition_bound = (*relation)[5];
    const auto& relation_comment = (*relation)[6];
    const bool view = relkind == "v" || relkind == "m";

    // Built from the catalog name because the target may be a column, whose own name is not the
    // relation's. A column request still gets the whole relation's text, and the range then falls
    // on the column if it is declared there.
    auto own = new_object_target(ObjectDefinitionKind::table, target.schema, relname);
    std::string title = quote_qualified_name(target.schema, relname);
    auto columns = co_await query_rows(client, by_oid(column_rows, oid));
    if (!columns) co_return std::unexpected(std::move(columns.error()));
    auto parents = co_await query_rows(client, by_oid(parent_rows, oid));
    if (!parents) co_return std::unexpected(std::move(parents.error()));
    const bool has_parents = !parents->empty();
    // Reads target.schema by reference, so target must not be moved before the last column is
    // declared.
    auto column_target = [&](const std::string& name) { return new_column_target(target.schema, relname, name); };

    DefinitionBuilder builder;
    if (relkind == "m") builder.append("CREATE MATERIALIZED VIEW ");
    else if (relkind == "v") builder.append("CREATE VIEW ");
    else if (persistence == "t") builder.append("CREATE TEMP TABLE ");
    else if (persistence == "u") builder.append("CREATE UNLOGGED TABLE ");
    else builder.append("CREATE TABLE ");
    builder.append_declared_qualified_name(own);

    if (view) {
        builder.append(" (\n");
        bool first = true;
        // Listing the columns gives each a declared span, which the query text alone would not.
        for (const auto& row : *columns) {
            if (!first) builder.append(",\n");
            first = false;
            builder.append("    ");
            builder.append_declared_name(column_target(text_at(row, 0)));
        }
        builder.append("\n) AS\n");
        auto body = co_await query_one(client, by_oid(view_body, oid));
        if (!body) co_return std::unexpected(std::move(body.error()));
        // pg_get_viewdef ends its query with a semicolon; it has to go before WITH NO DATA can
        // follow and the statement gets its own end.
        std::string query = text_at(*body, 0);
        while (!query.empty() && query.back() == ';') query.pop_back();
        builder.append(query);
        builder.append(relkind == "m" ? "\nWITH NO DATA;\n" : ";\n");
    } else if (partition) {
        // A partition takes its columns from the parent and prints none, so a column request has
        // no range. The text may read PARTITION OF "s"."p" FOR VALUES FROM (1) TO (10). Without a
        // parent or a bound no such statement can be formed.
        if (!has_parents || !partition_bound) co_return std::unexpected(object_not_found_error());
        builder.append(" PARTITION OF ");
        builder.append(quote_qualified_name(text_at(parents->front(), 0), text_at(parents->front(), 1)));
        builder.append(" ");
        builder.append(*partition_bound);
        // A partition may itself be partitioned and then carries its own key.
        if (relkind == "p" && partition_key) builder.append(" PARTITION BY " + *partition_key);
        builder.append(";\n");
    } else {
        builder.append(" (\n");
        // One counter serves columns and constraints, so the comma is right even when every column
        // is inherited and a constraint comes first.
        std::size_t items = 0;
        auto item = [&] {
            if (items++ > 0) builder.append(",\n");
        };
        for (const auto& row : *columns) {
            const ColumnRow column = column_of(row);
            // A column the child declares itself stays local even when a parent has it too, and is
            // printed.
            if (has_parents && !column.local) continue;
            item();
            builder.append("    ");
            builder.append_declared_name(column_target(column.name));
            builder.append(" " + column.type);
            if (column.collation) builder.append(" COLLATE " + *column.collation);
            // Generated columns keep their formula where defaults keep theirs, so generated is
            // tested before the plain default.
            if (!column.identity.empty()) {
                builder.append(column.identity == "a" ? " GENERATED ALWAYS AS IDENTITY" : " GENERATED BY DEFAULT AS IDENTITY");
                auto options = co_await query_optional(
                    client, typed_statement(identity_options, postgres::oid_parameter(oid), postgres::int4_parameter(column.attnum)));
                if (!options) co_return std::unexpected(std::move(options.error()));
                // With options the clause may read GENERATED ALWAYS AS IDENTITY (START WITH 1
                // INCREMENT BY 1 MINVALUE 1 MAXVALUE 100 CACHE 1 NO CYCLE); without a row it stays
                // bare.
                if (*options) {
                    const Row& o = **options;
                    builder.append(" (START WITH " + text_at(o, 0) + " INCREMENT BY " + text_at(o, 1) + " MINVALUE " + text_at(o, 2) +
                                   " MAXVALUE " + text_at(o, 3) + " CACHE " + text_at(o, 4) + " " +
                                   (text_true(o[5]) ? "CYCLE" : "NO CYCLE") + ")");
                }
            } else if (!column.generated.empty()) {
                if (column.expression) {
                    builder.append(" GENERATED ALWAYS AS (" + *column.expression + ") " +
                                   (column.generated == "v" ? "VIRTUAL" : "STORED"));
                }
            } else if (column.expression) {
                builder.append(" DEFAULT " + *column.expression);
            }
            if (column.not_null) builder.append(" NOT NULL");
        }
        auto constraints = co_await query_rows(client, by_oid(constraint_rows, oid));
        if (!constraints) co_return std::unexpected(std::move(constraints.error()));
        for (const auto& row : *constraints) {
            item();
            builder.append("    CONSTRAINT " + sql_text::quote_identifier(text_at(row, 0)) + " " + text_at(row, 1));
        }
        builder.append("\n)");
        if (has_parents) builder.append(" INHERITS (" + parent_list(*parents) + ")");
        if (relkind == "p" && partition_key) builder.append(" PARTITION BY " + *partition_key);
        builder.append(";\n");
    }

    // Runs for views too: a materialized view can have indexes.
    auto indexes = co_await query_rows(client, by_oid(index_rows, oid));
    if (!indexes) co_return std::unexpected(std::move(indexes.error()));
    for (const auto& row : *indexes) {
        builder.append("\n" + text_at(row, 1) + ";\n");
        comment_on_statement(builder.sql, "INDEX", quote_qualified_name(text_at(row, 2), text_at(row, 3)), row[4]);
    }
    const char* kind_word = relkind == "v" ? "VIEW" : relkind == "m" ? "MATERIALIZED VIEW" : "TABLE";
    comment_on_statement(builder.sql, kind_word, title, relation_comment);
    // Goes over inherited and partition columns as well, since a comment belongs to this
    // relation's column even where its declaration is not printed.
    for (const auto& row : *columns) {
        comment_on_statement(builder.sql, "COLUMN", title + "." + sql_text::quote_identifier(text_at(row, 0)), row[6]);
    }

    std::vector<std::string> warnings(1, std::string(relation_warning));
    // Partitions have a parent too, so they also get this warning.
    if (has_parents) warnings.emplace_back(inherited_warning);
    // The origin is server when the server printed the query, and catalog when the text was
    // assembled here.
    co_return check_definition_size(std::move(builder), std::move(target), std::move(title),
                                    view ? origin::server : origin::catalog, std::move(warnings));
}

}  // namespace sorvel::definitions
