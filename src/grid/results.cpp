#include "grid/results.hpp"

#include <set>

namespace sorvel::grid {
namespace {

Json display_value(const DisplayValue& value) { return value ? Json(*value) : Json(nullptr); }

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

void to_json(Json& out, const ResultColumn& column) {
    out = Json::object();
    out["name"] = column.name;
    out["dataTypeId"] = column.data_type_id;
}

void to_json(Json& out, const ResultEditColumn& column) {
    out = Json::object();
    out["name"] = column.name;
    out["nullable"] = column.nullable;
    out["hasDefault"] = column.has_default;
    out["generated"] = column.generated;
    out["primaryKey"] = column.primary_key;
    out["dataType"] = column.data_type;
    if (column.array_delimiter) out["arrayDelimiter"] = *column.array_delimiter;
    if (!column.enum_values.empty()) out["enumValues"] = column.enum_values;
}

void to_json(Json& out, const ResultEditInfo& edit) {
    out = Json::object();
    if (edit.read_only) out["readOnly"] = true;
    out["token"] = edit.token;
    out["resultId"] = edit.result_id;
    out["schema"] = edit.schema;
    out["table"] = edit.table;
    out["columns"] = edit.columns;
}

}  // namespace sorvel::grid

// The JSON form of the paging types, found by argument lookup.
namespace sorvel::sql_text {

using grid::Json;

void to_json(Json& out, const GridSort& sort) {
    out = Json::object();
    out["column"] = sort.column;
    out["direction"] = sort_direction_name(sort.direction);
}

void to_json(Json& out, const GridFilter& filter) {
    out = Json::object();
    out["column"] = filter.column;
    out["operator"] = filter_operator_name(filter.op);
    out["value"] = grid::optional_text(filter.value);
    out["upper"] = grid::optional_text(filter.upper);
}

}  // namespace sorvel::sql_text

namespace sorvel::grid {

void to_json(Json& out, const ResultPage& page) {
    out = Json::object();
    out["token"] = page.token;
    out["offset"] = page.offset;
    out["limit"] = page.limit;
    out["totalRows"] = page.total_rows;
    out["hasNext"] = page.has_next;
    out["sort"] = page.sort;
    out["filters"] = page.filters;
}

void to_json(Json& out, const StatementResult& statement) {
    out = Json::object();
    out["command"] = statement.command;
    out["columns"] = statement.columns;
    Json rows = Json::array();
    for (const auto& row : statement.rows) {
        Json cells = Json::array();
        for (const auto& cell : row) cells.push_back(display_value(cell));
        rows.push_back(std::move(cells));
    }
    out["rows"] = std::move(rows);
    out["rowCount"] = statement.row_count;
    out["truncated"] = statement.truncated;
    if (statement.edit) out["edit"] = *statement.edit;
    if (statement.read_only_reason) out["readOnlyReason"] = *statement.read_only_reason;
    if (statement.page) out["page"] = *statement.page;
    if (statement.paging_unavailable_reason) out["pagingUnavailableReason"] = *statement.paging_unavailable_reason;
    if (statement.export_token) out["exportToken"] = *statement.export_token;
    if (statement.export_unavailable_reason) out["exportUnavailableReason"] = *statement.export_unavailable_reason;
}

void to_json(Json& out, const QueryResult& result) {
    out = Json::object();
    out["statements"] = result.statements;
    out["durationMs"] = result.duration_ms;
    out["notices"] = result.notices;
}

std::string serialize_query_result(const QueryResult& result) {
    // Cells of a non-UTF-8 database must not fail the whole reply.
    return Json(result).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool rows_have_unique_keys(std::span<const KeyColumn> columns, std::span<const DisplayRow> rows) {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].primary_key) keys.push_back(i);
    }
    std::set<std::vector<std::string>> seen;
    for (const auto& row : rows) {
        if (row.size() != columns.size()) return false;
        std::vector<std::string> key;
        key.reserve(keys.size());
        for (std::size_t position : keys) {
            if (!row[position]) return false;
            key.push_back(*row[position]);
        }
        if (!seen.insert(std::move(key)).second) return false;
    }
    return true;
}

std::uint64_t cell_data_size(std::span<const DisplayRow> rows) {
    std::uint64_t size = 0;
    for (const auto& row : rows) {
        for (const auto& cell : row) size += cell ? cell->size() : 4;
    }
    return size;
}

}  // namespace sorvel::grid
