#pragma once

// Which catalog objects depend on one object: pg_depend's normal and
// automatic dependants, and for tables and columns the foreign keys that
// reference them. At most 1000, over a connection of the command's own.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "definitions/object_target.hpp"
#include "model/connection.hpp"

namespace sorvel::definitions {

struct ObjectUsage {
    ObjectDefinitionTarget target;
    std::string label;
    std::string kind;
    std::string description;
    bool operator==(const ObjectUsage&) const = default;
};

struct ObjectUsages {
    std::vector<ObjectUsage> entries;
    std::vector<std::string> warnings;
    bool operator==(const ObjectUsages&) const = default;
};

inline constexpr std::size_t max_usages = 1000;
inline constexpr std::chrono::seconds usages_deadline{15};
inline constexpr std::string_view usages_operation = "Find Catalog Dependencies";
inline constexpr std::string_view usages_standing_warning =
    "Catalog dependencies are not a complete reference search. PostgreSQL does not track every string-language "
    "routine body, dynamic SQL, application query or external SQL file.";
inline constexpr std::string_view usages_limited_warning = "Catalog dependencies were limited to 1000 objects.";

asio::awaitable<std::expected<ObjectUsages, AppError>> find_object_usages(model::ConnectionConfig config,
                                                                          ObjectDefinitionTarget target);

}  // namespace sorvel::definitions

namespace sorvel::model {

template <>
struct Form<definitions::ObjectUsage> : RecordForm<definitions::ObjectUsage> {};
extern template struct RecordForm<definitions::ObjectUsage>;
template <>
struct Form<definitions::ObjectUsages> : RecordForm<definitions::ObjectUsages> {};
extern template struct RecordForm<definitions::ObjectUsages>;

}  // namespace sorvel::model
