#pragma once

// The limits of a saved catalog cache, checked when the workspace is validated.

#include <cstddef>

#include "model/catalog.hpp"

namespace sorvel::workspace {

inline constexpr std::size_t max_cache_target_bytes = 16'384;
inline constexpr std::size_t max_catalog_schemas = 10'000;  // also the search path
inline constexpr std::size_t max_catalog_objects = 20'000;  // tables, routines, foreign keys, types, type values
inline constexpr std::size_t max_catalog_columns = 200'000;
inline constexpr std::size_t max_catalog_name_bytes = 512;
inline constexpr std::size_t max_catalog_type_bytes = 4096;
inline constexpr std::size_t max_routine_arguments_bytes = 32'768;
inline constexpr std::size_t max_type_kind_bytes = 64;
inline constexpr std::size_t max_key_columns = 1600;
inline constexpr std::size_t max_type_values = 20'000;

// True when the cached catalog keeps every limit of a stored catalog; the
// counts are all checked before the entries.
bool catalog_within_limits(const model::ProjectSchemaCache& cache);

}  // namespace sorvel::workspace
