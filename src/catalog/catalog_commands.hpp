#pragma once

// Catalog reads over a connection of their own: a whole or partial catalog
// ("introspect_source") and one relation's details ("introspect_table").

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "catalog/catalog_request.hpp"
#include "model/app_error_form.hpp"
#include "model/catalog.hpp"
#include "model/connection.hpp"

namespace sorvel::catalog {

inline constexpr std::chrono::seconds catalog_command_deadline{15};
inline constexpr std::string_view introspect_operation = "Introspect";
inline constexpr std::string_view refresh_object_operation = "Refresh Selected Object";
inline constexpr std::string_view schema_refresh_timed_out = "Schema refresh timed out.";

// An absent request loads the whole catalog.
asio::awaitable<std::expected<model::SchemaInfo, AppError>> introspect_source(
    model::ConnectionConfig config, std::optional<CatalogLoadRequest> request);

// Nothing when no visible relation has that name.
asio::awaitable<std::expected<std::optional<model::TableInfo>, AppError>> introspect_table(
    model::ConnectionConfig config, std::string schema, std::string table);

}  // namespace sorvel::catalog
