/*
 * Maps the restore spec and its sort and filter entries to JSON. Reading a spec walks the two
 * lists element by element through the forms of their entries, and the first bad entry fails the
 * whole read.
 */
#include "model/grid_restore.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;

template <>
struct Record<GridRestoreSort> {
    static constexpr std::string_view expecting = "struct GridRestoreSort";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"column", &GridRestoreSort::column, required},
        Member{"direction", &GridRestoreSort::direction, required},
    };
};

// Nothing ties the operands to the operator, so a "between" without upper still reads; whoever
// applies the filter has to handle that.
template <>
struct Record<GridRestoreFilter> {
    static constexpr std::string_view expecting = "struct GridRestoreFilter";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"column", &GridRestoreFilter::column, required},
        Member{"operator", &GridRestoreFilter::operator_, required},
        Member{"value", &GridRestoreFilter::value, optional},
        Member{"upper", &GridRestoreFilter::upper, optional},
    };
};

// Limit is a 32-bit form and offset a 64-bit one, so 4294967296 is refused as a limit but accepted
// as an offset.
template <>
struct Record<GridRestoreSpec> {
    static constexpr std::string_view expecting = "struct GridRestoreSpec";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"sql", &GridRestoreSpec::sql, required},
        Member{"boundSql", &GridRestoreSpec::bound_sql, required},
        Member{"searchPath", &GridRestoreSpec::search_path, required},
        Member{"offset", &GridRestoreSpec::offset, required},
        Member{"limit", &GridRestoreSpec::limit, required},
        Member{"sort", &GridRestoreSpec::sort, required},
        Member{"filters", &GridRestoreSpec::filters, defaulted},
    };
};

// Entry forms and spec form are compiled here once for the whole program, as the header's extern
// declarations promise.
template struct RecordForm<GridRestoreSort>;
template struct RecordForm<GridRestoreFilter>;
template struct RecordForm<GridRestoreSpec>;

ReadResult<GridRestoreSpec> GridRestoreSpec::from_arg(const Json& value) { return read_json_value<GridRestoreSpec>(value); }

}  // namespace sorvel::model
