#pragma once

// The tables a request carries, as the compact columnar JSON every model is
// shown: checked against fixed limits first, then built whole or refused.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/relation.hpp"

namespace sorvel::ai {

inline constexpr const char* context_invalid_identifiers = "The AI schema context contains invalid identifiers.";
inline constexpr const char* context_over_limits = "Reduce AI context to at most 24 tables and 400 columns.";
inline constexpr const char* context_too_large = "The selected schema is too large for AI context. Select fewer tables.";

inline constexpr std::size_t context_max_tables = 24;
inline constexpr std::size_t context_max_columns = 400;
inline constexpr std::size_t context_max_foreign_keys = 64;
inline constexpr std::size_t context_max_search_path = 128;
inline constexpr std::size_t context_max_bytes = 32'000;

std::expected<nlohmann::json, std::string> build_schema_context(const std::vector<model::TableInfo>& tables,
                                                                 const std::vector<model::ForeignKeyInfo>& foreign_keys,
                                                                 const std::vector<std::string>& search_path,
                                                                 const std::optional<std::string>& connection_id);

// Compact JSON text, members in name order, characters as they are.
std::string compact_json(const nlohmann::json& value);

}  // namespace sorvel::ai
