#pragma once

// list_tables, describe_table and run_query: fixed catalog queries or the
// client's own query, run read-only on the data source's own connection.

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "model/connection.hpp"
#include "model/json_read.hpp"

namespace sorvel::mcp {

inline constexpr std::uint64_t default_query_rows = 200;
inline constexpr std::uint64_t catalog_tool_rows = 1000;

// {"columns", "rows", "truncated"} or a sentence. Names other than
// list_tables and describe_table run the client's query.
asio::awaitable<std::expected<model::Json, std::string>> run_database_tool(std::string tool, model::Json arguments,
                                                                          model::ConnectionConfig config);

}  // namespace sorvel::mcp
