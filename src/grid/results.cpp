/*
 * Ties the fields of the query reply types to their JSON keys and provides two checks over display
 * rows, one for unique keys and one for data size. The Record specializations hold the key tables,
 * and the RecordForm instantiations after them produce the code that the header declares as
 * extern. The row functions are independent of the JSON part and keep no state.
 */
#include "grid/results.hpp"

#include <set>

#include "model/record_form.hpp"

namespace sorvel::model {

using enum Presence;
using enum Written;

// The key is spelled separately from the field, so renaming a field leaves the JSON unchanged,
// while reordering the tuple changes the order of the members.
template <>
struct Record<grid::ResultColumn> {
    static constexpr std::string_view expecting = "struct ResultColumn";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"name", &grid::ResultColumn::name, required},
        Member{"dataTypeId", &grid::ResultColumn::data_type_id, required},
    };
};

// The last two members may be left out of the JSON, so they are marked optional or defaulted
// instead of required. A new member that can be omitted needs the same pairing.
template <>
struct Record<grid::ResultEditColumn> {
    static constexpr std::string_view expecting = "struct ResultEditColumn";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"name", &grid::ResultEditColumn::name, required},
        Member{"nullable", &grid::ResultEditColumn::nullable, required},
        Member{"hasDefault", &grid::ResultEditColumn::has_default, required},
        Member{"generated", &grid::ResultEditColumn::generated, required},
        Member{"primaryKey", &grid::ResultEditColumn::primary_key, required},
        Member{"dataType", &grid::ResultEditColumn::data_type, required},
        Member{"arrayDelimiter", &grid::ResultEditColumn::array_delimiter, optional, omit_when_none},
        Member{"enumValues", &grid::ResultEditColumn::enum_values, defaulted, omit_when_empty},
    };
};

// readOnly appears only when true; its absence matches the field's initial value of false.
template <>
struct Record<grid::ResultEditInfo> {
    static constexpr std::string_view expecting = "struct ResultEditInfo";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"readOnly", &grid::ResultEditInfo::read_only, defaulted, only_when_true},
        Member{"token", &grid::ResultEditInfo::token, required},
        Member{"resultId", &grid::ResultEditInfo::result_id, required},
        Member{"schema", &grid::ResultEditInfo::schema, required},
        Member{"table", &grid::ResultEditInfo::table, required},
        Member{"columns", &grid::ResultEditInfo::columns, required},
    };
};

// sort and filters are required here, so an empty list is still part of the form, unlike
// enumValues above.
template <>
struct Record<grid::ResultPage> {
    static constexpr std::string_view expecting = "struct ResultPage";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"token", &grid::ResultPage::token, required},
        Member{"offset", &grid::ResultPage::offset, required},
        Member{"limit", &grid::ResultPage::limit, required},
        Member{"totalRows", &grid::ResultPage::total_rows, required},
        Member{"hasNext", &grid::ResultPage::has_next, required},
        Member{"sort", &grid::ResultPage::sort, required},
        Member{"filters", &grid::ResultPage::filters, required},
    };
};

// The std::optional fields are the ones omitted when they hold nothing; the plain fields are
// required.
template <>
struct Record<grid::StatementResult> {
    static constexpr std::string_view expecting = "struct StatementResult";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"command", &grid::StatementResult::command, required},
        Member{"columns", &grid::StatementResult::columns, required},
        Member{"rows", &grid::StatementResult::rows, required},
        Member{"rowCount", &grid::StatementResult::row_count, required},
        Member{"truncated", &grid::StatementResult::truncated, required},
        Member{"edit", &grid::StatementResult::edit, optional, omit_when_none},
        Member{"readOnlyReason", &grid::StatementResult::read_only_reason, optional, omit_when_none},
        Member{"page", &grid::StatementResult::page, optional, omit_when_none},
        Member{"pagingUnavailableReason", &grid::StatementResult::paging_unavailable_reason, optional, omit_when_none},
        Member{"exportToken", &grid::StatementResult::export_token, optional, omit_when_none},
        Member{"exportUnavailableReason", &grid::StatementResult::export_unavailable_reason, optional, omit_when_none},
    };
};

template <>
struct Record<grid::QueryResult> {
    static constexpr std::string_view expecting = "struct QueryResult";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"statements", &grid::QueryResult::statements, required},
        Member{"durationMs", &grid::QueryResult::duration_ms, required},
        Member{"notices", &grid::QueryResult::notices, required},
    };
};

// The header's extern template lines keep other units from instantiating these, so a type left out
// here would fail to link. The lines must follow the Record specializations, which have to be
// declared before their first use.
template struct RecordForm<grid::ResultColumn>;
template struct RecordForm<grid::ResultEditColumn>;
template struct RecordForm<grid::ResultEditInfo>;
template struct RecordForm<grid::ResultPage>;
template struct RecordForm<grid::StatementResult>;
template struct RecordForm<grid::QueryResult>;

}  // namespace sorvel::model

namespace sorvel::grid {

// Collects the key positions, then puts each row's key cells into a set; a refused insert means a
// duplicate. With keys in columns 0 and 1, the rows (1, a) and (1, b) pass, and a second (1, a)
// fails. Without a key column all keys are equal and empty, so at most one row passes.
bool rows_have_unique_keys(std::span<const KeyColumn> columns, std::span<const DisplayRow> rows) {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].primary_key) keys.push_back(i);
    }
    std::set<std::vector<std::string>> seen;
    for (const auto& row : rows) {
        // Guards the indexing below, because the key positions come from columns and not from the
        // row.
        if (row.size() != columns.size()) return false;
        // The cells stay separate strings: joined together, ("ab", "c") and ("a", "bc") would look
        // the same.
        std::vector<std::string> key;
        key.reserve(keys.size());
        for (std::size_t position : keys) {
            if (!row[position]) return false;
            key.push_back(*row[position]);
        }
        if (!seen.insert(std::move(key)).second) return false;
    }
    return true;
}

std::uint64_t cell_data_size(std::span<const DisplayRow> rows) {
    std::uint64_t size = 0;
    for (const auto& row : rows) {
        // A row of NULL and "abc" counts 7, while an empty string counts 0.
        for (const auto& cell : row) size += cell ? cell->size() : 4;
    }
    return size;
}

}  // namespace sorvel::grid
