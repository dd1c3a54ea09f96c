#pragma once

// The catalog loader: the fixed catalog queries that fill a SchemaInfo in
// the summary, full and details forms, and one relation's details. It opens
// no connection or transaction; callers hand it a session and own both.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "catalog/catalog_request.hpp"
#include "model/app_error_form.hpp"
#include "database/database_session.hpp"
#include "model/catalog.hpp"

namespace sorvel::catalog {

// Server-side caps on what one relation reports.
inline constexpr std::size_t max_enum_values = 64;
inline constexpr std::size_t max_unique_keys = 16;
inline constexpr std::size_t max_unique_key_columns = 64;
inline constexpr std::size_t max_unique_keys_json = 8192;

// Runs on the Control session (the one connection of a single-connection session).
asio::awaitable<std::expected<model::SchemaInfo, AppError>> load_catalog(database::DatabaseSession session,
                                                                                  CatalogLoadRequest request);

// All visible relations, or exactly (schema, name); ordered by schema then name, byte-wise.
asio::awaitable<std::expected<std::vector<model::TableInfo>, AppError>> load_table_details(
    database::DatabaseSession session, std::optional<CatalogRelation> filter);

// The effective search path, read on the SQL session, else on the Control session.
asio::awaitable<std::expected<std::vector<std::string>, AppError>> read_search_path(database::DatabaseSession session);

namespace detail {
// The relation-columns statement without filter and order, for the suite that
// checks it against the function-call form.
std::string_view relation_columns_query();
}  // namespace detail

// The compact JSON text that "introspect_source" and "get_schema" answer.
std::string schema_info_to_json(const model::SchemaInfo& info);

}  // namespace sorvel::catalog
