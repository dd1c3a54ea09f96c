#pragma once

// The sources of routines (the server's own function definition, with the
// routine's name located in it) and of domains, enums, ranges and stand-alone
// composite types (rebuilt from the catalogs).

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "postgres/connection.hpp"
#include "definitions/definition_source.hpp"

namespace sorvel::definitions {

asio::awaitable<std::expected<ObjectDefinition, AppError>> type_definition(postgres::SharedConnection client,
                                                                           ObjectDefinitionTarget target, std::uint32_t oid);

asio::awaitable<std::expected<ObjectDefinition, AppError>> routine_definition(postgres::SharedConnection client,
                                                                              ObjectDefinitionTarget target,
                                                                              std::uint32_t oid);

// The span (UTF-16 units) of the routine's own name after the first
// occurrence of the header, when that name is `name`.
std::optional<DefinitionRange> find_routine_name_range(std::string_view sql, std::string_view header, std::string_view name);

}  // namespace sorvel::definitions
