/*
 * Decides whether the rows of a statement can be edited and, if so, gathers what later edits need.
 * inspect_editability runs from cheap local tests to server lookups: size, statement shape, column
 * origins, then the catalog and the keys. It ends in one of three ways: an error, an empty outcome
 * with read_only_reason set on the result, or a RetainedResult whose edit part is also copied to
 * the result. read_catalog_rows and search_path_of decode the server's text answers. The parts are
 * paired by output position, so their order must be kept throughout.
 */
#include "grid/inspection.hpp"

#include <algorithm>
#include <set>

#include "sql_text/quote_identifier.hpp"
#include "postgres/batch.hpp"
#include "postgres/text_values.hpp"
#include "sql_text/select_statement.hpp"
#include "sql_text/table_binding.hpp"
#include "postgres/typed_query.hpp"

namespace sorvel::grid {
namespace {

using postgres::Row;

// One row per live column of the table, in attnum order. read_catalog_rows reads the 16 outputs by
// index, so a change to the list here must be made there too. Enum labels are looked up through
// the base type, so a domain over an enum has them as well, at most 65. The last output is NULL
// unless the type is a true array type, because the join demands that the element type name it as
// its array.
constexpr const char* catalog_query =
    "SELECT n.nspname, c.relname, c.relkind::text, a.attnum, a.attname, NOT a.attnotnull,\n"
    "         a.atthasdef OR a.attidentity <> '', a.attgenerated <> '' OR a.attidentity = 'a',\n"
    "         EXISTS (SELECT 1 FROM pg_catalog.pg_constraint pk WHERE pk.conrelid = a.attrelid AND pk.contype = 'p' "
    "AND a.attnum = ANY(pk.conkey)),\n"
    "         tn.nspname, t.typname, t.oid, c.relhassubclass, pg_catalog.format_type(a.atttypid, a.atttypmod), "
    "ARRAY(SELECT e.enumlabel::text FROM pg_catalog.pg_enum e WHERE e.enumtypid = COALESCE(NULLIF(t.typbasetype, "
    "0), t.oid) ORDER BY e.enumsortorder LIMIT 65),\n"
    "         element.typdelim\n"
    "         FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "         JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid\n"
    "         JOIN pg_catalog.pg_type t ON t.oid = a.atttypid JOIN pg_catalog.pg_namespace tn ON tn.oid = "
    "t.typnamespace\n"
    "         LEFT JOIN pg_catalog.pg_type element ON element.oid = t.typelem AND element.typarray = t.oid\n"
    "         WHERE c.oid = $1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";

constexpr postgres::Oid oid_type = postgres::type_oid::oid;

// number is the column's attnum, kept in full width for matching against the described output
// columns.
struct TableColumn {
    std::int64_t number = 0;
    grid::ColumnDetail detail;
};

struct TableFacts {
    std::string schema;
    std::string table;
    std::string kind;
    bool has_children = false;
    std::vector<TableColumn> columns;
};

// NULL and an empty text become the same here; fields where the difference matters are tested
// before use.
std::string text_of(const postgres::Value& value) { return value.value_or(""); }

// Returns nothing when a row is too short or a number or label array does not parse. An empty list
// of rows gives facts with an empty kind, which the caller rules out beforehand.
std::optional<TableFacts> read_catalog_rows(const std::vector<Row>& rows) {
    TableFacts facts;
    for (const auto& row : rows) {
        if (row.size() < 16) return std::nullopt;
        // The table's own facts repeat on every row, so the first is enough; each pass adds a
        // column, which makes this true only once.
        if (facts.columns.empty()) {
            facts.schema = text_of(row[0]);
            facts.table = text_of(row[1]);
            facts.kind = text_of(row[2]);
            facts.has_children = postgres::text_true(row[12]);
        }
        TableColumn column;
        auto number = postgres::parse_i64(row[3]);
        auto type_oid = postgres::parse_u32(row[11]);
        if (!number || !type_oid) return std::nullopt;
        column.number = *number;
        auto& d = column.detail;
        d.name = text_of(row[4]);
        d.nullable = postgres::text_true(row[5]);
        d.has_default = postgres::text_true(row[6]);
        d.generated = postgres::text_true(row[7]);
        d.primary_key = postgres::text_true(row[8]);
        // Schema and type name are quoted separately, so the type resolves without the search
        // path. type_name below is the format_type text, with modifiers such as a length.
        d.cast_type = sql_text::quote_identifier(text_of(row[9])) + "." + sql_text::quote_identifier(text_of(row[10]));
        d.type_oid = *type_oid;
        d.attribute_number = static_cast<std::int32_t>(*number);
        d.type_name = text_of(row[13]);
        if (row[14]) {
            auto labels = postgres::parse_text_array(*row[14]);
            if (!labels) return std::nullopt;
            // The array constructor gives an empty array for types without labels, so enum_values
            // then stays empty.
            for (auto& label : *labels) d.enum_values.push_back(label.value_or(""));
        }
        if (row[15] && !row[15]->empty()) d.array_delimiter = *row[15];
        facts.columns.push_back(std::move(column));
    }
    return facts;
}

ResultEditColumn edit_column(const grid::ColumnDetail& d) {
    // Filled by position: the order must follow the fields of ResultEditColumn, where several
    // neighbours are booleans and a swap would still compile.
    return {d.name, d.nullable, d.has_default, d.generated, d.primary_key, d.type_name, d.array_delimiter,
            d.enum_values};
}

void refuse(StatementResult& result, std::string_view reason) { result.read_only_reason = std::string(reason); }

}  // namespace

namespace {

// The argument true includes the implicitly searched schemas, such as pg_catalog.
constexpr const char* search_path_query = "SELECT pg_catalog.current_schemas(true)";

// Expects exactly one row with a non-NULL array and joins its schemas as quoted identifiers with a
// comma and a space. An empty array gives an empty path, not an error.
std::expected<std::string, AppError> search_path_of(const postgres::StatementResult& answer) {
    if (answer.rows.size() != 1 || answer.rows[0].empty() || !answer.rows[0][0]) {
        return std::unexpected(app_error_from_message("The search path could not be read."));
    }
    auto schemas = postgres::parse_text_array(*answer.rows[0][0]);
    if (!schemas) return std::unexpected(app_error_from_message("The search path could not be read."));
    std::string path;
    for (const auto& schema : *schemas) {
        if (!path.empty()) path += ", ";
        path += sql_text::quote_identifier(schema.value_or(""));
    }
    return path;
}

}  // namespace

asio::awaitable<std::expected<std::string, AppError>> read_search_path(postgres::SharedConnection sql) {
    postgres::Statement statement{std::string(search_path_query), {}, {}};
    auto answer = co_await postgres::query(std::move(sql), std::move(statement));
    if (!answer) co_return std::unexpected(answer.error());
    co_return search_path_of(*answer);
}

// For callers without a description; the other overload then asks the server for one. In both,
// scanned and result are references used across suspensions, so the caller must keep them alive
// until the awaitable completes.
asio::awaitable<Inspection> inspect_editability(const sql_text::ScannedText& scanned, postgres::SharedConnection sql,
                                               StatementResult& result) {
    std::optional<postgres::Description> unknown;
    co_return co_await inspect_editability(scanned, sql, result, std::move(unknown));
}

asio::awaitable<Inspection> inspect_editability(const sql_text::ScannedText& scanned, postgres::SharedConnection sql,
                                               StatementResult& result, std::optional<postgres::Description> known) {
    using Outcome = Inspection;
    const Outcome not_editable{std::nullopt};
    // A reason set earlier stands, and no further work is done.
    if (result.read_only_reason) co_return not_editable;
    if (!result.rows.empty() && cell_data_size(result.rows) > max_editable_cell_bytes) {
        refuse(result, too_large_to_edit_reason);
        co_return not_editable;
    }
    // Judged from the text alone, so a join or similar statement is refused without a round trip.
    if (!sql_text::analyze_select_statement(scanned)) {
        refuse(result, not_single_table_reason);
        co_return not_editable;
    }
    // A description handed in by the caller saves this round trip.
    if (!known) {
        auto described = co_await postgres::describe(sql, scanned.text);
        if (!described) co_return std::unexpected(described.error());
        known = std::move(*described);
    }
    const auto& prepared = known->columns;
    // Described and delivered columns are paired by index further down, so their counts must
    // agree.
    if (prepared.empty() || prepared.size() != result.columns.size()) {
        refuse(result, no_writable_table_reason);
        co_return not_editable;
    }
    const postgres::Oid table_oid = prepared.front().table;
    // The server reports table 0 for computed outputs, and system columns such as ctid have
    // negative numbers. A single such column, or one from another table, makes the whole result
    // read-only.
    const bool direct = std::all_of(prepared.begin(), prepared.end(), [&](const postgres::Column& c) {
        return c.table != 0 && c.table == table_oid && c.table_column > 0;
    });
    if (!direct) {
        refuse(result, computed_columns_reason);
        co_return not_editable;
    }

    // The search path is read with the catalog rows (one round trip); it is used only when the result is editable.
    std::vector<postgres::BatchStep> steps(2);
    steps[0].statement = postgres::Statement{std::string(catalog_query), {std::to_string(table_oid)}, {oid_type}};
    steps[1].statement = postgres::Statement{std::string(search_path_query), {}, {}};
    auto answers = co_await postgres::run_batch(sql, std::move(steps));
    if (answers[0].error) co_return std::unexpected(std::move(*answers[0].error));
    const auto* catalog = &answers[0].result;
    // The description named this table a moment ago; no rows now means it has gone or has no live
    // columns left.
    if (catalog->rows.empty()) {
        refuse(result, table_gone_reason);
        co_return not_editable;
    }
    auto facts = read_catalog_rows(catalog->rows);
    if (!facts) co_return std::unexpected(app_error_from_message("Table editing metadata is unreadable."));
    // Selecting from an ordinary parent table also returns its children's rows, and a primary key
    // does not reach across them, so a key might match several rows. A partitioned table, kind p,
    // passes because its key covers its partitions.
    if (facts->kind == "r" && facts->has_children) {
        refuse(result, inheritance_reason);
        co_return not_editable;
    }
    if (facts->kind != "r" && facts->kind != "p") {
        refuse(result, derived_result_reason);
        co_return not_editable;
    }

    std::vector<std::int64_t> output_numbers;
    for (const auto& column : prepared) output_numbers.push_back(column.table_column);
    const std::set<std::int64_t> distinct(output_numbers.begin(), output_numbers.end());
    bool has_key = false;
    bool key_complete = true;
    for (const auto& column : facts->columns) {
        if (!column.detail.primary_key) continue;
        has_key = true;
        key_complete = key_complete && distinct.contains(column.number);
    }
    // The output must hold the whole primary key and no column twice. With key columns 1 and 2,
    // outputs 1, 2, 5 pass; 1, 5 lacks part of the key; 1, 2, 2 has two distinct numbers for three
    // outputs.
    if (!has_key || !key_complete || distinct.size() != output_numbers.size()) {
        refuse(result, primary_key_reason);
        co_return not_editable;
    }

    std::vector<grid::ColumnDetail> details;
    // Puts the details in output order: outputs 3, 1 give the detail of column 3 first. A number
    // missing from the catalog is skipped and shows up as a shorter list in the size test below.
    for (auto number : output_numbers) {
        auto found = std::find_if(facts->columns.begin(), facts->columns.end(),
                                  [&](const TableColumn& c) { return c.number == number; });
        if (found != facts->columns.end()) details.push_back(found->detail);
    }
    std::vector<KeyColumn> keys;
    for (const auto& d : details) keys.push_back({d.primary_key});
    // The size test comes first, so the keys are compared with the rows only when there is one
    // flag per output column.
    if (details.size() != prepared.size() || !rows_have_unique_keys(keys, result.rows)) {
        refuse(result, unique_keys_reason);
        co_return not_editable;
    }

    for (std::size_t i = 0; i < prepared.size(); ++i) result.columns[i].data_type_id = prepared[i].type;
    // An error of the second step is considered only now, so a result that is read-only anyway
    // gets its reason instead of this failure.
    if (answers[1].error) co_return std::unexpected(std::move(*answers[1].error));
    auto search_path = search_path_of(answers[1].result);
    if (!search_path) co_return std::unexpected(search_path.error());

    grid::RetainedResult retained;
    retained.sql = scanned.text;
    retained.search_path = std::move(*search_path);
    // Qualified with the schema, so the reference does not depend on the search path.
    retained.table_ref = sql_text::quote_identifier(facts->schema) + "." + sql_text::quote_identifier(facts->table);
    retained.table_oid = table_oid;
    // One new token serves as both the edit token and the result id.
    const auto token = grid::new_result_token();
    retained.edit.token = token;
    retained.edit.result_id = token;
    retained.edit.schema = facts->schema;
    retained.edit.table = facts->table;
    // Must come before the next line, which moves details away.
    for (const auto& d : details) retained.edit.columns.push_back(edit_column(d));
    retained.column_details = std::move(details);
    // These are the output names: for id AS key this holds key, while the column detail holds id.
    for (const auto& column : prepared) retained.column_names.push_back(column.name);
    // A copy, since the result keeps its own rows for the caller.
    retained.rows = result.rows;

    auto bound = sql_text::bind_pageable_table(scanned, retained.table_ref);
    if (!bound) co_return std::unexpected(app_error_from_message(bound.error()));
    retained.bound_sql = std::move(*bound);
    // Set only after binding succeeded, so a failure above does not leave the result marked as
    // editable.
    result.edit = retained.edit;
    result.read_only_reason.reset();
    co_return retained;
}

}  // namespace sorvel::grid
