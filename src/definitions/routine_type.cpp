/*
 * Turns one pg_type or pg_proc row into source text. Both coroutines run catalog queries keyed by
 * oid on the caller's connection, fill a DefinitionBuilder in the order the statement reads, add
 * the catalog comment after the closing semicolon and end in check_definition_size. A type is
 * assembled clause by clause, with typtype choosing the form; a routine arrives whole from the
 * server and only the position of its name is searched for. A failed query or an unsupported kind
 * ends the coroutine with an error, so half-built text never leaves it.
 */
#include "definitions/routine_type.hpp"

#include "postgres/typed_query.hpp"
#include "common/text_rules.hpp"
#include "sql_text/quote_identifier.hpp"
#include "postgres/text_values.hpp"

namespace sorvel::definitions {
namespace {

using postgres::query_one;
using postgres::query_rows;
using postgres::text_at;
using postgres::typed_statement;
using postgres::Row;
using postgres::text_true;

// Columns are read by position, so their order must match the indexes in type_definition. The
// fourth is false when NOT NULL also exists as a constraint row: domain_constraints then prints
// it, and the clause would otherwise appear twice.
constexpr std::string_view type_row =
    "SELECT t.typtype::text, t.typrelid, pg_catalog.format_type(t.typbasetype, t.typtypmod),\n"
    "                t.typnotnull AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint c WHERE c.contypid = t.oid "
    "AND c.contype = 'n'),\n"
    "                t.typdefault, pg_catalog.obj_description(t.oid, 'pg_type')\n"
    "         FROM pg_catalog.pg_type t WHERE t.oid = $1";
constexpr std::string_view domain_constraints =
    "SELECT conname::text,pg_catalog.pg_get_constraintdef(oid,true) FROM pg_catalog.pg_constraint WHERE contypid=$1 "
    "ORDER BY conname";
// Sorted by enumsortorder because label order defines how enum values compare, and a label added
// later can sit between older ones.
constexpr std::string_view enum_labels =
    "SELECT enumlabel::text FROM pg_catalog.pg_enum WHERE enumtypid=$1 ORDER BY enumsortorder";
// The left joins keep the row when a range has no collation or multirange. Unset settings come
// back null, which is how the caller knows to leave the clause out.
constexpr std::string_view range_settings =
    "SELECT pg_catalog.format_type(r.rngsubtype,NULL), n.nspname::text,o.opcname::text, CASE WHEN r.rngcollation<>0 "
    "THEN pg_catalog.quote_ident(cn.nspname)||'.'||pg_catalog.quote_ident(c.collname) END,CASE WHEN "
    "r.rngcanonical<>0 THEN r.rngcanonical::regproc::text END,CASE WHEN r.rngsubdiff<>0 THEN "
    "r.rngsubdiff::regproc::text END,mt.typname::text,mn.nspname::text FROM pg_catalog.pg_range r JOIN "
    "pg_catalog.pg_opclass o ON o.oid=r.rngsubopc JOIN pg_catalog.pg_namespace n ON n.oid=o.opcnamespace LEFT JOIN "
    "pg_catalog.pg_collation c ON c.oid=r.rngcollation LEFT JOIN pg_catalog.pg_namespace cn ON cn.oid=c.collnamespace "
    "LEFT JOIN pg_catalog.pg_type mt ON mt.oid=r.rngmultitypid LEFT JOIN pg_catalog.pg_namespace mn ON "
    "mn.oid=mt.typnamespace WHERE r.rngtypid=$1";
constexpr std::string_view composite_relation_kind = "SELECT relkind::text FROM pg_catalog.pg_class WHERE oid=$1";
// Positive attnum leaves out system columns. Dropped attributes keep their catalog row, so they
// need their own filter.
constexpr std::string_view composite_attributes =
    "SELECT attname::text,pg_catalog.format_type(atttypid,atttypmod) FROM pg_catalog.pg_attribute WHERE attrelid=$1 "
    "AND attnum>0 AND NOT attisdropped ORDER BY attnum";

// Identity arguments carry no default values, which is the form COMMENT ON accepts for naming a
// routine.
constexpr std::string_view routine_row =
    "SELECT p.prokind::text,pg_catalog.pg_get_function_identity_arguments(p.oid),pg_catalog.obj_description(p.oid,"
    "'pg_proc') FROM pg_catalog.pg_proc p WHERE p.oid=$1";
constexpr std::string_view function_definition = "SELECT pg_catalog.pg_get_functiondef($1::oid)";

constexpr std::string_view unsupported_type =
    "Definition source is available for enum, domain, composite and range types. Built-in/base, pseudo, array and "
    "generated multirange types do not have a standalone reconstructable CREATE TYPE source.";
constexpr std::string_view row_type =
    "This row type is defined by its owning table; open that table's definition source.";
constexpr std::string_view aggregate_refusal =
    "PostgreSQL does not expose aggregate definitions through pg_get_functiondef. Aggregate source is not "
    "reconstructed.";
constexpr std::string_view type_warning =
    "Catalog-generated type source omits ownership, grants, storage details and dependent objects.";
constexpr std::string_view routine_warning = "Server definition source omits ownership, grants and dependencies.";

// Takes the oid as text, so typrelid, read from a row as text, can be passed on without parsing.
postgres::Statement by_oid(std::string_view sql, std::string oid) {
    return typed_statement(sql, postgres::Parameter{std::move(oid), postgres::type_oid::oid});
}

bool routine_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; }

}  // namespace

// The name in the text comes from `target` and the body from `oid`; no query compares the two, so
// the caller must pass a pair that denotes the same type.
asio::awaitable<std::expected<ObjectDefinition, AppError>> type_definition(postgres::SharedConnection client,
                                                                           ObjectDefinitionTarget target, std::uint32_t oid) {
    auto type = co_await query_one(client, by_oid(type_row, std::to_string(oid)));
    if (!type) co_return std::unexpected(std::move(type.error()));
    const std::string typtype = text_at(*type, 0);
    const std::string typrelid = text_at(*type, 1);
    std::string title = quote_qualified_name(target.schema, target.name);
    DefinitionBuilder builder;
    // Clauses follow one another as in " AS integer DEFAULT 1 NOT NULL", then one line for each
    // named constraint.
    if (typtype == "d") {
        builder.append("CREATE DOMAIN ");
        builder.append_declared_qualified_name(target);
        builder.append(" AS " + text_at(*type, 2));
        if ((*type)[4]) builder.append(" DEFAULT " + *(*type)[4]);
        if (text_true((*type)[3])) builder.append(" NOT NULL");
        auto constraints = co_await query_rows(client, by_oid(domain_constraints, std::to_string(oid)));
        if (!constraints) co_return std::unexpected(std::move(constraints.error()));
        for (const auto& row : *constraints) {
            // The name is raw catalog text and needs quoting; the definition beside it is already
            // SQL from the server.
            builder.append("\n    CONSTRAINT " + sql_text::quote_identifier(text_at(row, 0)) + " " + text_at(row, 1));
        }
        builder.append(";\n");
    } else if (typtype == "e") {
        builder.append("CREATE TYPE ");
        builder.append_declared_qualified_name(target);
        auto labels = co_await query_rows(client, by_oid(enum_labels, std::to_string(oid)));
        if (!labels) co_return std::unexpected(std::move(labels.error()));
        // Labels a and b give " AS ENUM ('a', 'b');". An enum without labels gives empty
        // parentheses, which PostgreSQL accepts.
        std::string list;
        for (const auto& row : *labels) {
            if (!list.empty()) list += ", ";
            list += quote_sql_literal(text_at(row, 0));
        }
        builder.append(" AS ENUM (" + list + ");\n");
    } else if (typtype == "r") {
        builder.append("CREATE TYPE ");
        builder.append_declared_qualified_name(target);
        auto range = co_await query_one(client, by_oid(range_settings, std::to_string(oid)));
        if (!range) co_return std::unexpected(std::move(range.error()));
        const Row& r = *range;
        builder.append(" AS RANGE (\n    SUBTYPE = " + text_at(r, 0) + ",\n    SUBTYPE_OPCLASS = " +
                       quote_qualified_name(text_at(r, 1), text_at(r, 2)));
        // These three values were quoted by the query or by the regproc cast, so quoting them
        // again would corrupt them. The operator class and multirange names are raw and are quoted
        // here.
        if (r[3]) builder.append(",\n    COLLATION = " + *r[3]);
        if (r[4]) builder.append(",\n    CANONICAL = " + *r[4]);
        if (r[5]) builder.append(",\n    SUBTYPE_DIFF = " + *r[5]);
        // Qualified: an unqualified name would create the multirange in the first schema of the path.
        if (r[6]) builder.append(",\n    MULTIRANGE_TYPE_NAME = " + quote_qualified_name(text_at(r, 7), *r[6]));
        builder.append("\n);\n");
    } else if (typtype == "c") {
        // Tables and views have row types with typtype "c" too. Only a pg_class entry of relkind
        // "c" is a stand-alone composite, and its attributes hang off typrelid, not off the type's
        // oid.
        auto kind = co_await query_one(client, by_oid(composite_relation_kind, typrelid));
        if (!kind) co_return std::unexpected(std::move(kind.error()));
        if (text_at(*kind, 0) != "c") co_return std::unexpected(app_error_with_code(code::definition_unsupported, std::string(row_type)));
        builder.append("CREATE TYPE ");
        builder.append_declared_qualified_name(target);
        builder.append(" AS (\n");
        auto attributes = co_await query_rows(client, by_oid(composite_attributes, typrelid));
        if (!attributes) co_return std::unexpected(std::move(attributes.error()));
        // The separator goes before every attribute but the first, since a trailing comma would be
        // a syntax error.
        bool first = true;
        for (const auto& row : *attributes) {
            if (!first) builder.append(",\n");
            first = false;
            builder.append("    ");
            builder.append_declared_name(new_column_target(target.schema, target.name, text_at(row, 0)));
            builder.append(" " + text_at(row, 1));
        }
        builder.append("\n);\n");
    } else {
        // Base types and arrays (typtype "b"), pseudo-types and multiranges all end here.
        co_return std::unexpected(app_error_with_code(code::definition_unsupported, std::string(unsupported_type)));
    }
    comment_on_statement(builder.sql, typtype == "d" ? "DOMAIN" : "TYPE", title, (*type)[5]);
    co_return check_definition_size(std::move(builder), std::move(target), std::move(title), origin::catalog,
                                    std::vector<std::string>(1, std::string(type_warning)));
}

// Walks the dotted identifiers after the header and compares the last one. With the 27-character
// header "CREATE OR REPLACE FUNCTION " followed by "app.run(", the part "app" ends at a dot and is
// passed over, and "run" gives the range 31 to 34.
std::optional<DefinitionRange> find_routine_name_range(std::string_view sql, std::string_view header, std::string_view name) {
    const auto start = sql.find(header);
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t i = start + header.size();
    for (;;) {
        while (i < sql.size() && routine_space(sql[i])) ++i;
        // Taken before an opening quote, so the range covers the quotes while `value` collects the
        // bare name.
        const std::size_t begin = i;
        std::string value;
        if (i < sql.size() && sql[i] == '"') {
            ++i;
            for (;;) {
                if (i >= sql.size()) return std::nullopt;
                if (sql[i] == '"') {
                    // A doubled quote stands for one quote inside the name: "a""b" is read as a"b.
                    // A single quote ends the name.
                    if (i + 1 < sql.size() && sql[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += sql[i++];
            }
        } else {
            while (i < sql.size() && !routine_space(sql[i]) && sql[i] != '(' && sql[i] != '.') value += sql[i++];
        }
        // Fixed before the following whitespace is skipped, so the range stops at the name itself.
        const std::size_t end = i;
        while (i < sql.size() && routine_space(sql[i])) ++i;
        // A dot shows the part just read was a qualifier. The next pass starts with a fresh
        // `value`.
        if (i < sql.size() && sql[i] == '.') {
            ++i;
            continue;
        }
        if (value != name) return std::nullopt;
        // Offsets so far are bytes. Counting the prefix in UTF-16 units matters once it holds
        // other characters: an é in the schema name is two bytes but one unit.
        return DefinitionRange{text::utf16_length(sql.substr(0, begin)), text::utf16_length(sql.substr(0, end))};
    }
}

asio::awaitable<std::expected<ObjectDefinition, AppError>> routine_definition(postgres::SharedConnection client,
                                                                              ObjectDefinitionTarget target,
                                                                              std::uint32_t oid) {
    auto routine = co_await query_one(client, by_oid(routine_row, std::to_string(oid)));
    if (!routine) co_return std::unexpected(std::move(routine.error()));
    const std::string kind = text_at(*routine, 0);
    // Must come before the next query, because pg_get_functiondef raises an error for an
    // aggregate.
    if (kind == "a") co_return std::unexpected(app_error_with_code(code::definition_unsupported, std::string(aggregate_refusal)));
    auto source = co_await query_one(client, by_oid(function_definition, std::to_string(oid)));
    if (!source) co_return std::unexpected(std::move(source.error()));

    DefinitionBuilder builder;
    builder.sql = text_at(*source, 0);
    std::string title = quote_qualified_name(target.schema, target.name);
    // Window functions share the FUNCTION header; only procedures have their own.
    const std::string_view header = kind == "p" ? "CREATE OR REPLACE PROCEDURE " : "CREATE OR REPLACE FUNCTION ";
    // The range is measured now and stays valid because later steps only add text at the end. If
    // the name isn't found, the source is still returned, just without a declaration.
    if (auto span = find_routine_name_range(builder.sql, header, target.name)) {
        builder.declarations.push_back({target, span->from, span->to});
    }
    // The server's text has no closing semicolon, and the comment statement that may follow needs
    // one. Trimming serves the test only.
    if (!text::trim(builder.sql).ends_with(';')) builder.append(";\n");
    // Overloads share a name, so the comment needs the argument list; the returned title stays
    // without it.
    comment_on_statement(builder.sql, kind == "p" ? "PROCEDURE" : "FUNCTION", title + "(" + text_at(*routine, 1) + ")",
                         (*routine)[2]);
    co_return check_definition_size(std::move(builder), std::move(target), std::move(title), origin::server,
                                    std::vector<std::string>(1, std::string(routine_warning)));
}

}  // namespace sorvel::definitions
