#pragma once

// QueryResult: the one reply shape of every command that produces rows,
// with its one JSON form (members in writer order, optional ones left out;
// `model::write_json_value` makes the reply).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/json_form.hpp"
#include "grid/grid_types.hpp"

namespace sorvel::grid {

// The server's text form of a value, or nothing for SQL NULL.
using DisplayValue = std::optional<std::string>;
using DisplayRow = std::vector<DisplayValue>;

struct ResultColumn {
    std::string name;
    std::uint32_t data_type_id = 0;
};

struct ResultEditColumn {
    std::string name;
    bool nullable = false;
    bool has_default = false;
    bool generated = false;
    bool primary_key = false;
    std::string data_type;
    std::optional<std::string> array_delimiter;
    std::vector<std::string> enum_values;
};

struct ResultEditInfo {
    bool read_only = false;
    std::string token;
    std::string result_id;
    std::string schema;
    std::string table;
    std::vector<ResultEditColumn> columns;
};

struct ResultPage {
    std::string token;
    std::uint64_t offset = 0;
    std::uint32_t limit = 0;
    std::uint64_t total_rows = 0;
    bool has_next = false;
    std::vector<grid::GridSort> sort;
    std::vector<grid::GridFilter> filters;
};

struct StatementResult {
    std::string command;
    std::vector<ResultColumn> columns;
    std::vector<DisplayRow> rows;
    std::uint64_t row_count = 0;
    bool truncated = false;
    std::optional<ResultEditInfo> edit;
    std::optional<std::string> read_only_reason;
    std::optional<ResultPage> page;
    std::optional<std::string> paging_unavailable_reason;
    std::optional<std::string> export_token;
    std::optional<std::string> export_unavailable_reason;
};

struct QueryResult {
    std::vector<StatementResult> statements;
    double duration_ms = 0;
    std::vector<std::string> notices;
};

// The per-column facts `rows_have_unique_keys` reads.
struct KeyColumn {
    bool primary_key = false;
};

// True when every row has one cell per column, every key cell is text and no
// two rows share their key values.
bool rows_have_unique_keys(std::span<const KeyColumn> columns, std::span<const DisplayRow> rows);

// Text bytes of all cells, 4 for each NULL.
std::uint64_t cell_data_size(std::span<const DisplayRow> rows);

}  // namespace sorvel::grid

namespace sorvel::model {

template <>
struct Form<grid::ResultColumn> : RecordForm<grid::ResultColumn> {};
extern template struct RecordForm<grid::ResultColumn>;
template <>
struct Form<grid::ResultEditColumn> : RecordForm<grid::ResultEditColumn> {};
extern template struct RecordForm<grid::ResultEditColumn>;
template <>
struct Form<grid::ResultEditInfo> : RecordForm<grid::ResultEditInfo> {};
extern template struct RecordForm<grid::ResultEditInfo>;
template <>
struct Form<grid::ResultPage> : RecordForm<grid::ResultPage> {};
extern template struct RecordForm<grid::ResultPage>;
template <>
struct Form<grid::StatementResult> : RecordForm<grid::StatementResult> {};
extern template struct RecordForm<grid::StatementResult>;
template <>
struct Form<grid::QueryResult> : RecordForm<grid::QueryResult> {};
extern template struct RecordForm<grid::QueryResult>;

}  // namespace sorvel::model
