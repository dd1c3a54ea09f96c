/*
 * Binds the grid edit types to JSON. Record specializations pair JSON keys with struct fields,
 * while the two Union specializations name the tag and the alternatives it selects. The header
 * derives each Form from RecordForm or UnionForm, and those templates are instantiated at the end,
 * after the tables they read. Nesting follows the types: a RecoveredGridEdits holds changes,
 * updates and inserts hold cells, and a cell holds a tagged value.
 */
#include "model/recovered_edits.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;

template <>
struct Record<GridTextValue> {
    static constexpr std::string_view expecting = "struct variant GridValue::Value";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{Member{"value", &GridTextValue::value, required}};
};
template <>
struct Record<GridNullValue> {
    static constexpr std::string_view expecting = "unit variant GridValue::Null";
    static constexpr bool strict = false;
    // No members, because choosing this alternative already says everything: the cell becomes
    // null.
    static constexpr std::tuple<> members{};
};
template <>
struct Record<GridDefaultValue> {
    static constexpr std::string_view expecting = "unit variant GridValue::Default";
    static constexpr bool strict = false;
    static constexpr std::tuple<> members{};
};

// The tag of a value may also be its index: 0 "value", 1 "null", 2 "default".
template <>
struct Union<GridValue> {
    using Alternatives = GridValue::variant;
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view expecting = "internally tagged enum GridValue";
    // Must keep the order of the variant's alternatives: text, null, default. Reordering one side
    // alone would pair a name with another type and change what a numeric tag of 1 selects.
    static constexpr std::array<std::string_view, 3> names{"value", "null", "default"};
    static constexpr bool numeric_tag = true;
};

template <>
struct Record<GridCell> {
    static constexpr std::string_view expecting = "struct GridCell";
    static constexpr bool strict = false;
    // The column goes through UsizeForm instead of the form its std::uint64_t type would pick.
    static constexpr auto members = std::tuple{
        member_as<UsizeForm>("column", &GridCell::column, required),
        Member{"value", &GridCell::value, required},
    };
};

template <>
struct Record<GridRowUpdate> {
    static constexpr std::string_view expecting = "struct variant GridChange::Update";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        member_as<UsizeForm>("row", &GridRowUpdate::row, required),
        Member{"values", &GridRowUpdate::values, required},
    };
};
template <>
struct Record<GridRowDelete> {
    static constexpr std::string_view expecting = "struct variant GridChange::Delete";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{member_as<UsizeForm>("row", &GridRowDelete::row, required)};
};
template <>
struct Record<GridRowInsert> {
    static constexpr std::string_view expecting = "struct variant GridChange::Insert";
    static constexpr bool strict = false;
    // An insert has no row position, unlike an update or a delete.
    static constexpr auto members = std::tuple{Member{"values", &GridRowInsert::values, required}};
};

template <>
struct Union<GridChange> {
    using Alternatives = GridChange::variant;
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view expecting = "internally tagged enum GridChange";
    // Same order as GridChange's alternatives, as with GridValue.
    static constexpr std::array<std::string_view, 3> names{"update", "delete", "insert"};
    // Unlike a GridValue, a change is chosen by name and not by index.
    static constexpr bool numeric_tag = false;
};

template <>
struct Record<RecoveredGridEdits> {
    static constexpr std::string_view expecting = "struct RecoveredGridEdits";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"id", &RecoveredGridEdits::id, required},
        Member{"sql", &RecoveredGridEdits::sql, required},
        Member{"schema", &RecoveredGridEdits::schema, required},
        Member{"table", &RecoveredGridEdits::table, required},
        Member{"columns", &RecoveredGridEdits::columns, required},
        Member{"originals", &RecoveredGridEdits::originals, required},
        Member{"changes", &RecoveredGridEdits::changes, required},
    };
};

// The header declares these instantiations extern, so other sources count on the definitions here;
// dropping one can break the link.
template struct UnionForm<GridValue>;
template struct RecordForm<GridCell>;
template struct UnionForm<GridChange>;
template struct RecordForm<RecoveredGridEdits>;

// For example, {"kind": "delete", "row": 4} gives a GridRowDelete whose row is 4.
ReadResult<GridChange> GridChange::from_arg(const Json& value) { return read_json_value<GridChange>(value); }

}  // namespace sorvel::model
