#pragma once

// The definition command: one object's source text over a connection of its
// own, read in a rolled-back read-only transaction within 15 seconds.

#include <chrono>
#include <expected>

#include <asio/awaitable.hpp>

#include "definitions/definition_source.hpp"
#include "model/connection.hpp"

namespace sorvel::definitions {

inline constexpr std::chrono::seconds definition_deadline{15};
inline constexpr std::string_view load_definition_operation = "Load Definition";

asio::awaitable<std::expected<ObjectDefinition, AppError>> get_object_definition(model::ConnectionConfig config,
                                                                                 ObjectDefinitionTarget target);

}  // namespace sorvel::definitions
