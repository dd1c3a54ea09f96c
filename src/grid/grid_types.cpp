/*
 * Maps sorts and filters to and from JSON and checks their arguments. The live forms address
 * columns by position and are read by from_arg through their member tables; the restore forms
 * address them by name and are checked here. filter_arguments_valid holds the rule on which
 * operator takes which values, and check_restore_names applies it to each saved filter. The two
 * check_restore functions answer true for a bad list, the opposite of the valid helpers.
 */
#include "grid/grid_types.hpp"

#include <algorithm>

#include "model/record_form.hpp"

namespace sorvel::model {

template <>
struct Record<grid::GridSort> {
    static constexpr std::string_view expecting = "struct GridSort";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        member_as<UsizeForm>("column", &grid::GridSort::column, Presence::required),
        Member{"direction", &grid::GridSort::direction, Presence::required},
    };
};

template <>
struct Record<grid::GridFilter> {
    static constexpr std::string_view expecting = "struct GridFilter";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        member_as<UsizeForm>("column", &grid::GridFilter::column, Presence::required),
        Member{"operator", &grid::GridFilter::op, Presence::required},
        Member{"value", &grid::GridFilter::value, Presence::optional},
        Member{"upper", &grid::GridFilter::upper, Presence::optional},
    };
};

template struct RecordForm<grid::GridSort>;
template struct RecordForm<grid::GridFilter>;

}  // namespace sorvel::model

namespace sorvel::grid {
namespace {

// An absent text is valid here; whether it may be absent is decided per operator. Zero bytes are
// refused because PostgreSQL text cannot hold them.
bool valid_text(const std::optional<std::string>& text, std::size_t limit) {
    return !text || (text->size() <= limit && text->find('\0') == std::string::npos);
}

bool valid_column_name(std::string_view name) {
    return !name.empty() && name.size() <= max_restore_column_name_bytes && name.find('\0') == std::string::npos;
}

}  // namespace

std::string_view sort_direction_name(SortDirection direction) {
    // The enumerator's value is the index, so the names must stand in enumerator order, and a
    // value outside the enum would read past the array.
    return model::EnumNames<SortDirection>::names[static_cast<std::size_t>(direction)];
}

std::string_view filter_operator_name(GridFilterOperator op) {
    return model::EnumNames<GridFilterOperator>::names[static_cast<std::size_t>(op)];
}

model::ReadResult<GridSort> GridSort::from_arg(const model::Json& value) { return model::read_json_value<GridSort>(value); }

model::ReadResult<GridFilter> GridFilter::from_arg(const model::Json& value) {
    return model::read_json_value<GridFilter>(value);
}

bool filter_arguments_valid(GridFilterOperator op, const std::optional<std::string>& value,
                            const std::optional<std::string>& upper) {
    if (!valid_text(value, max_filter_text_bytes) || !valid_text(upper, max_filter_text_bytes)) return false;
    // Presence is tested, not content: eq with an empty string is accepted, is_null with an empty
    // string is not. For between, the order of the two bounds is not compared.
    switch (op) {
        case GridFilterOperator::is_null:
        case GridFilterOperator::is_not_null:
            return !value && !upper;
        case GridFilterOperator::between:
            return value && upper;
        default:
            return value && !upper;
    }
}

bool check_restore_names(std::span<const GridRestoreFilter> filters) {
    // An empty list yields false, that is, nothing wrong.
    return std::any_of(filters.begin(), filters.end(), [](const GridRestoreFilter& f) {
        return !valid_column_name(f.column) || !filter_arguments_valid(f.operator_, f.value, f.upper);
    });
}

bool check_restore_columns(std::span<const GridRestoreSort> sorts) {
    for (std::size_t i = 0; i < sorts.size(); ++i) {
        if (!valid_column_name(sorts[i].column)) return true;
        // Compares with the earlier entries only, so each pair is seen once: for a, b, a the
        // repeat is found at i = 2, j = 0. Names match byte for byte, so A and a are different
        // columns.
        for (std::size_t j = 0; j < i; ++j) {
            if (sorts[j].column == sorts[i].column) return true;
        }
    }
    return false;
}

}  // namespace sorvel::grid
