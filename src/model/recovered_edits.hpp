#pragma once

// Grid edits not yet written to the database, kept with their tab; the change
// list is also the argument of grid submissions.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "model/json_form.hpp"

namespace sorvel::model {

// The new value of a cell, tagged on "kind": "value", "null" or "default".
struct GridTextValue {
    std::string value;
    bool operator==(const GridTextValue&) const = default;
};
struct GridNullValue {
    bool operator==(const GridNullValue&) const = default;
};
struct GridDefaultValue {
    bool operator==(const GridDefaultValue&) const = default;
};

struct GridValue : std::variant<GridTextValue, GridNullValue, GridDefaultValue> {
    using variant::variant;
};

struct GridCell {
    std::uint64_t column = 0;
    GridValue value;

    bool operator==(const GridCell&) const = default;
};

// One row change, tagged on "kind": "update", "delete" or "insert".
struct GridRowUpdate {
    std::uint64_t row = 0;
    std::vector<GridCell> values;
    bool operator==(const GridRowUpdate&) const = default;
};
struct GridRowDelete {
    std::uint64_t row = 0;
    bool operator==(const GridRowDelete&) const = default;
};
struct GridRowInsert {
    std::vector<GridCell> values;
    bool operator==(const GridRowInsert&) const = default;
};

struct GridChange : std::variant<GridRowUpdate, GridRowDelete, GridRowInsert> {
    using variant::variant;
    static ReadResult<GridChange> from_arg(const Json& value);
};

struct RecoveredGridEdits {
    std::string id;
    std::string sql;
    std::string schema;
    std::string table;
    std::vector<std::string> columns;
    std::map<std::uint64_t, std::vector<Json>> originals;  // row position -> values as delivered
    std::vector<GridChange> changes;

    bool operator==(const RecoveredGridEdits&) const = default;
};

template <>
struct Form<GridValue> : UnionForm<GridValue> {};
extern template struct UnionForm<GridValue>;
template <>
struct Form<GridCell> : RecordForm<GridCell> {};
extern template struct RecordForm<GridCell>;
template <>
struct Form<GridChange> : UnionForm<GridChange> {};
extern template struct UnionForm<GridChange>;
template <>
struct Form<RecoveredGridEdits> : RecordForm<RecoveredGridEdits> {};
extern template struct RecordForm<RecoveredGridEdits>;

}  // namespace sorvel::model
