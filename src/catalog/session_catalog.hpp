#pragma once

// Loading a catalog over a console's own connection pair: the console carries
// the schema-refresh mark meanwhile, the read runs in a transaction on the
// Control session, and that transaction is always ended, also when the caller
// gives up (then in the background, before the mark clears).

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "catalog/catalog_request.hpp"
#include "model/app_error_form.hpp"
#include "database/console_session.hpp"
#include "model/catalog.hpp"

namespace sorvel::catalog {

inline constexpr std::chrono::seconds session_catalog_deadline{15};
inline constexpr std::chrono::seconds catalog_rollback_deadline{15};
inline constexpr std::string_view catalog_reset_failed =
    "The catalog connection could not be reset. Your SQL transaction was left untouched; roll it back before "
    "reconnecting.";

// The caller holds no lock. An absent request loads the whole catalog.
asio::awaitable<std::expected<model::SchemaInfo, AppError>> load_session_catalog(
    std::optional<CatalogLoadRequest> request, database::ConsoleSession console);

}  // namespace sorvel::catalog
