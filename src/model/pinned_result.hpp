#pragma once

// A result pinned in a SQL tab, kept so that it can be shown again.

#include <optional>
#include <string>

#include "model/grid_restore.hpp"

namespace sorvel::model {

struct PinnedResultRecipe {
    std::string id;
    std::optional<std::string> source_id;
    std::optional<std::string> source_target;  // connection identity: a ConnectionConfig as compact JSON text
    std::optional<std::string> schema_name;
    std::optional<std::string> title;
    std::string caption;
    std::optional<std::string> restore_reason;
    std::optional<GridRestoreSpec> spec;
    std::string sql;
    std::optional<std::string> original_sql;

    bool operator==(const PinnedResultRecipe&) const = default;
};

template <>
struct Form<PinnedResultRecipe> : RecordForm<PinnedResultRecipe> {};
extern template struct RecordForm<PinnedResultRecipe>;

}  // namespace sorvel::model
