#pragma once

// The rebuilt source of one table, partitioned table, partition, view or
// materialized view, read on the caller's connection inside its read-only
// transaction with the search path pinned to pg_catalog.

#include <cstdint>
#include <expected>

#include <asio/awaitable.hpp>

#include "postgres/connection.hpp"
#include "definitions/definition_source.hpp"

namespace sorvel::definitions {

// `target` is the requested table or column target; `oid` the relation's.
asio::awaitable<std::expected<ObjectDefinition, AppError>> relation_definition(postgres::SharedConnection client,
                                                                               ObjectDefinitionTarget target,
                                                                               std::uint32_t oid);

}  // namespace sorvel::definitions
