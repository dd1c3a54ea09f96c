// The MCP database tools over the read-only query runner.
#include "mcp/database_tools.hpp"

#include "database/read_only_query.hpp"
#include "mcp/project_tools.hpp"
#include "mcp/typed_cells.hpp"

namespace sorvel::mcp {
namespace {

using model::Json;

// Turns a tool call into SQL text, parameters and a row limit, runs them through the read-only
// query runner and reshapes the rows into JSON. Missing arguments end the call before the runner
// is reached; a failed query comes back as the runner's own message. The catalog queries are
// constants, and schema and table names travel as $1 and $2 instead of being pasted into the text.
constexpr const char* list_tables_query =
    "SELECT n.nspname AS schema, c.relname AS name, CASE c.relkind WHEN 'r' THEN 'table' WHEN 'p' THEN 'partitioned "
    "table' WHEN 'v' THEN 'view' WHEN 'm' THEN 'materialized view' ELSE 'foreign table' END AS kind, "
    "obj_description(c.oid, 'pg_class') AS comment FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND "
    "n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp%' ORDER BY 1, 2";

// Positive attnum leaves out system columns, and attisdropped leaves out dropped ones, which
// PostgreSQL keeps in pg_attribute. The LEFT JOIN keeps columns that have no default. A constraint
// over two columns is listed on both. Names are compared exactly, so an unmatched name gives zero
// rows and no error.
constexpr const char* describe_table_query =
    "SELECT a.attname AS column, format_type(a.atttypid, a.atttypmod) AS type, NOT a.attnotnull AS nullable, "
    "pg_get_expr(d.adbin, d.adrelid) AS default, (SELECT string_agg(pg_get_constraintdef(c.oid), '; ') FROM "
    "pg_constraint c WHERE c.conrelid = a.attrelid AND a.attnum = ANY (c.conkey)) AS constraints, "
    "col_description(a.attrelid, a.attnum) AS comment FROM pg_attribute a JOIN pg_class r ON r.oid = a.attrelid "
    "JOIN pg_namespace n ON n.oid = r.relnamespace LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = "
    "a.attnum WHERE n.nspname = $1 AND r.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";

// A non-negative integer written without fraction or exponent; anything else is the default.
std::uint64_t requested_rows(const Json& arguments) {
    if (!arguments.is_object()) return default_query_rows;
    auto it = arguments.find("maxRows");
    if (it == arguments.end()) return default_query_rows;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // Covers a non-negative number held in signed form. So 50 gives 50 and 0 gives 0, while -5,
    // 20.0 and "50" give 200.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return default_query_rows;
}

Json rows_json(const database::ReadOnlyRows& rows) {
    Json out_rows = Json::array();
    for (const auto& row : rows.rows) {
        Json cells = Json::array();
        for (std::size_t column = 0; column < row.size(); ++column) {
            // A cell without a matching entry in column_types gets type 0, so the lookup stays
            // inside the vector.
            const postgres::Oid type = column < rows.column_types.size() ? rows.column_types[column] : 0;
            cells.push_back(typed_cell(type, row[column]));
        }
        out_rows.push_back(std::move(cells));
    }
    return Json{{"columns", rows.columns}, {"rows", std::move(out_rows)}, {"truncated", rows.truncated}};
}

}  // namespace

// The arguments are taken by value because the coroutine can suspend: its frame then owns them,
// whatever happens to the caller's variables.
asio::awaitable<std::expected<Json, std::string>> run_database_tool(std::string tool, Json arguments,
                                                                   model::ConnectionConfig config) {
    std::string sql;
    std::vector<std::string> parameters;
    // Applies to both catalog queries; the last branch replaces it with the client's maxRows or
    // the default of 200.
    std::uint64_t rows = catalog_tool_rows;
    if (tool == "list_tables") {
        sql = list_tables_query;
    } else if (tool == "describe_table") {
        auto schema = string_argument(arguments, "schema");
        if (!schema) co_return std::unexpected(schema.error());
        auto table = string_argument(arguments, "table");
        if (!table) co_return std::unexpected(table.error());
        sql = describe_table_query;
        parameters = {std::move(*schema), std::move(*table)};
    } else {
        rows = requested_rows(arguments);
        auto text = string_argument(arguments, "sql");
        if (!text) co_return std::unexpected(text.error());
        sql = std::move(*text);
    }
    auto result = co_await database::run_read_only_query(std::move(config), std::move(sql), std::move(parameters), rows);
    if (!result) co_return std::unexpected(std::move(result.error().message));
    co_return rows_json(*result);
}

}  // namespace sorvel::mcp
