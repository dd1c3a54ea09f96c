/*
 * Turns edits made in a result grid into parameterised INSERT, UPDATE and DELETE statements.
 * validate_grid_changes must pass first, because the builders index rows and columns without
 * checking them. Values travel as numbered parameters and column names are quoted, while table_ref
 * and the cast types go into the SQL as they stand. Updates and deletes find their row by
 * comparing it with the retained values, so a row changed since it was loaded no longer matches.
 */
#include "grid/edit_statements.hpp"

#include <set>
#include <variant>

#include "common/sentence_with.hpp"
#include "sql_text/quote_identifier.hpp"

namespace sorvel::grid {
namespace {

using postgres::Value;
using model::GridChange;
using model::GridValue;

// The value is stored before the count is read, so the first one becomes $1. Numbers follow the
// order of calls, and every helper building one statement must share the same list.
std::string parameter(std::vector<Value>& parameters, Value value) {
    parameters.push_back(std::move(value));
    return "$" + std::to_string(parameters.size());
}

// Checks the cells of one insert or update and returns the first problem found. The column index
// is tested before it is used to look up the column's details.
std::expected<void, std::string> check_cells(const RetainedResult& result, std::span<const model::GridCell> cells) {
    std::set<std::uint64_t> seen;
    for (const auto& cell : cells) {
        if (cell.column >= result.column_details.size()) return std::unexpected(std::string(foreign_column_sentence));
        // PostgreSQL refuses a statement that assigns the same column twice, so the repeat is
        // caught here with a clearer sentence.
        if (!seen.insert(cell.column).second) return std::unexpected(std::string(column_twice_sentence));
        const auto& column = result.column_details[cell.column];
        const bool is_default = std::holds_alternative<model::GridDefaultValue>(cell.value);
        // A generated column accepts only DEFAULT, since the server computes its value.
        if (column.generated && !is_default) return std::unexpected(text::sentence_with(generated_column_sentence, column.name));
        // Only an explicit NULL is refused here; DEFAULT passes even for a column that is not
        // nullable.
        if (std::holds_alternative<model::GridNullValue>(cell.value) && !column.nullable) {
            return std::unexpected(text::sentence_with(not_nullable_sentence, column.name));
        }
        if (const auto* text = std::get_if<model::GridTextValue>(&cell.value)) {
            // A text of exactly max_cell_bytes passes. PostgreSQL text cannot hold a zero byte, so
            // one anywhere in the value is refused.
            if (text->value.size() > max_cell_bytes || text->value.find('\0') != std::string::npos) {
                return std::unexpected(std::string(cell_limit_sentence));
            }
        }
    }
    return {};
}

// "(${n}::pg_catalog.text)::type": every parameter is typed as text by its cast.
std::string cast_parameter(std::vector<Value>& parameters, Value value, std::string_view cast_type) {
    return "(" + parameter(parameters, std::move(value)) + "::pg_catalog.text)::" + std::string(cast_type);
}

}  // namespace

// Checks the whole batch before any SQL is built and stops at the first failure. An empty batch is
// an error too.
std::expected<void, std::string> validate_grid_changes(const RetainedResult& result,
                                                       std::span<const GridChange> changes) {
    if (changes.empty() || changes.size() > max_grid_changes) return std::unexpected(std::string(change_count_sentence));
    std::set<std::uint64_t> rows;
    for (const auto& change : changes) {
        auto checked = std::visit(
            [&](const auto& variant) -> std::expected<void, std::string> {
                using T = std::decay_t<decltype(variant)>;
                if constexpr (!std::is_same_v<T, model::GridRowInsert>) {
                    // Each retained row may be updated or deleted once per batch. A second change
                    // would look for the old values, which the first had already replaced. Inserts
                    // name no row and skip this test.
                    if (variant.row >= result.rows.size() || !rows.insert(variant.row).second) {
                        return std::unexpected(std::string(changed_row_sentence));
                    }
                }
                if constexpr (std::is_same_v<T, model::GridRowUpdate>) {
                    // Without values, an UPDATE would have an empty SET list. An insert may be
                    // empty, since it becomes DEFAULT VALUES.
                    if (variant.values.empty()) return std::unexpected(std::string(empty_update_sentence));
                }
                if constexpr (!std::is_same_v<T, model::GridRowDelete>) return check_cells(result, variant.values);
                return {};
            },
            static_cast<const GridChange::variant&>(change));
        if (!checked) return checked;
    }
    return {};
}

// Builds the WHERE condition that identifies a retained row and appends its parameters to the
// caller's list. For a key id of 7 and a NULL name it binds three: the key for the equality, then
// the key again and the name for the comparison of the whole row.
std::string build_row_match(const RetainedResult& result, std::size_t row, std::vector<Value>& parameters) {
    const auto& values = result.rows[row];
    // The shorter length bounds both loops, so neither the row nor the column details are read
    // past their end.
    const std::size_t count = std::min(values.size(), result.column_details.size());
    std::string match;
    auto add = [&](std::string condition) {
        if (!match.empty()) match += " AND ";
        match += condition;
    };
    // The key equality lets the server find the row by its index; the
    // whole-row comparison below still refuses a row that changed.
    for (std::size_t i = 0; i < count; ++i) {
        const auto& column = result.column_details[i];
        // A NULL key is skipped because "= NULL" is never true and would make the condition match
        // nothing.
        if (!column.primary_key || !values[i]) continue;
        add(sql_text::quote_identifier(column.name) + " = " + cast_parameter(parameters, values[i], column.cast_type));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto& column = result.column_details[i];
        // IS NOT DISTINCT FROM treats two NULLs as equal, which "=" does not. Comparing as text
        // also covers types without an equality operator, such as json, and passing the parameter
        // through the column's type gives both sides the same text form.
        add(sql_text::quote_identifier(column.name) + "::pg_catalog.text IS NOT DISTINCT FROM (" +
            cast_parameter(parameters, values[i], column.cast_type) + ")::pg_catalog.text");
    }
    return match;
}

std::string build_cell_value(const GridValue& value, const ColumnDetail& column, std::vector<Value>& parameters) {
    // DEFAULT is a keyword and cannot be bound, so this branch adds no parameter.
    if (std::holds_alternative<model::GridDefaultValue>(value)) return "DEFAULT";
    Value text;
    // Anything but text leaves the value unset, which binds NULL.
    if (const auto* present = std::get_if<model::GridTextValue>(&value)) text = present->value;
    return cast_parameter(parameters, std::move(text), column.cast_type);
}

postgres::Statement build_change_statement(const RetainedResult& result, const GridChange& change) {
    postgres::Statement statement;
    auto& parameters = statement.parameters;
    std::visit(
        [&](const auto& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, model::GridRowUpdate>) {
                std::string assignments;
                for (const auto& cell : variant.values) {
                    if (!assignments.empty()) assignments += ", ";
                    const auto& column = result.column_details[cell.column];
                    assignments += sql_text::quote_identifier(column.name) + " = " +
                                   build_cell_value(cell.value, column, parameters);
                }
                // The assignments are complete before the row match is built, so with two text
                // values SET uses $1 and $2 and WHERE starts at $3.
                statement.sql = "UPDATE " + result.table_ref + " SET " + assignments + " WHERE " +
                                build_row_match(result, variant.row, parameters);
            } else if constexpr (std::is_same_v<T, model::GridRowDelete>) {
                statement.sql = "DELETE FROM " + result.table_ref + " WHERE " + build_row_match(result, variant.row, parameters);
            } else {
                std::string names;
                std::string values;
                for (const auto& cell : variant.values) {
                    // A column left out of an INSERT takes its default, so these cells are
                    // dropped. If every cell is a default, no names remain and DEFAULT VALUES is
                    // used, as SQL does not allow an empty column list.
                    if (std::holds_alternative<model::GridDefaultValue>(cell.value)) continue;
                    const auto& column = result.column_details[cell.column];
                    if (!names.empty()) {
                        names += ", ";
                        values += ", ";
                    }
                    names += sql_text::quote_identifier(column.name);
                    values += build_cell_value(cell.value, column, parameters);
                }
                statement.sql = names.empty() ? "INSERT INTO " + result.table_ref + " DEFAULT VALUES"
                                              : "INSERT INTO " + result.table_ref + " (" + names + ") VALUES (" + values + ")";
            }
        },
        static_cast<const GridChange::variant&>(change));
    // One entry per parameter, made after the last was added. Type 0 leaves the type to the
    // server, which takes it from the text cast around each parameter.
    statement.parameter_types.assign(parameters.size(), 0);
    return statement;
}

}  // namespace sorvel::grid
