/*
 * Ties the two grid structs to the JSON reader and gives the text names of their enum values. Each
 * struct has a table that pairs JSON keys with members; the record form is built on that table,
 * and from_arg reaches it through read_json_value.
 */
#include "sql_text/grid_types.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

template <>
struct Record<sql_text::GridSort> {
    static constexpr std::string_view expecting = "struct GridSort";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        member_as<UsizeForm>("column", &sql_text::GridSort::column, Presence::required),
        Member{"direction", &sql_text::GridSort::direction, Presence::required},
    };
};

template <>
struct Record<sql_text::GridFilter> {
    static constexpr std::string_view expecting = "struct GridFilter";
    static constexpr bool strict = false;
    // The key "operator" maps to the member op because the word is reserved in C++.
    static constexpr auto members = std::tuple{
        member_as<UsizeForm>("column", &sql_text::GridFilter::column, Presence::required),
        Member{"operator", &sql_text::GridFilter::op, Presence::required},
        Member{"value", &sql_text::GridFilter::value, Presence::optional},
        Member{"upper", &sql_text::GridFilter::upper, Presence::optional},
    };
};

template <>
struct Form<sql_text::GridSort> : RecordForm<sql_text::GridSort> {};
template <>
struct Form<sql_text::GridFilter> : RecordForm<sql_text::GridFilter> {};
// Explicit instantiation compiles the form's members here, so the Record specialisation it draws
// on must already stand above.
template struct RecordForm<sql_text::GridSort>;
template struct RecordForm<sql_text::GridFilter>;

}  // namespace sorvel::model

namespace sorvel::sql_text {

std::string_view sort_direction_name(SortDirection direction) {
    // The enumerator's number is the index, so the names must keep the order of the enumerators.
    return model::EnumNames<SortDirection>::names[static_cast<std::size_t>(direction)];
}

std::string_view filter_operator_name(GridFilterOperator op) {
    return model::EnumNames<GridFilterOperator>::names[static_cast<std::size_t>(op)];
}

model::ReadResult<GridSort> GridSort::from_arg(const model::Json& value) { return model::read_json_value<GridSort>(value); }

model::ReadResult<GridFilter> GridFilter::from_arg(const model::Json& value) {
    return model::read_json_value<GridFilter>(value);
}

}  // namespace sorvel::sql_text
