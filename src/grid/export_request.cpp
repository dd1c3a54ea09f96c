/*
 * Decodes an export request from JSON and checks its content. from_arg reads the argument through
 * the member table of Record, where the enum name arrays give the spellings, and
 * validate_result_export_request then applies the rules that the member table cannot express.
 * Those rules split by scope: all carries a token and no data, while selected and loaded carry
 * their own columns and rows. A failed check returns one of the sentences from the header.
 */
#include "grid/export_request.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {

template <>
struct EnumNames<grid::ExportScope> {
    // Listed in the order of the enumerators, so position 1, "loaded", belongs to
    // ExportScope::loaded; reordering one list means reordering the other.
    static constexpr std::array<std::string_view, 3> names{"selected", "loaded", "all"};
};
template <>
struct EnumNames<grid::ExportFormat> {
    static constexpr std::array<std::string_view, 2> names{"csv", "json"};
};

template <>
struct Record<grid::ResultExportRequest> {
    static constexpr std::string_view expecting = "struct ResultExportRequest";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"exportId", &grid::ResultExportRequest::export_id, Presence::required},
        Member{"scope", &grid::ResultExportRequest::scope, Presence::required},
        Member{"token", &grid::ResultExportRequest::token, Presence::optional},
        Member{"columns", &grid::ResultExportRequest::columns, Presence::optional},
        Member{"rows", &grid::ResultExportRequest::rows, Presence::optional},
        Member{"format", &grid::ResultExportRequest::format, Presence::required},
    };
};

template <>
struct Form<grid::ResultExportRequest> : RecordForm<grid::ResultExportRequest> {};
template struct RecordForm<grid::ResultExportRequest>;

}  // namespace sorvel::model

namespace sorvel::grid {

model::ReadResult<ResultExportRequest> ResultExportRequest::from_arg(const model::Json& value) {
    return model::read_json_value<ResultExportRequest>(value);
}

bool export_id_valid(std::string_view export_id) {
    if (export_id.empty() || export_id.size() > max_export_id_chars) return false;
    for (char c : export_id) {
        // Plain ASCII ranges, independent of the locale: a letter such as é already fails on its
        // first byte.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

std::expected<void, std::string> validate_result_export_request(const ResultExportRequest& request) {
    if (!export_id_valid(request.export_id)) return std::unexpected(std::string(invalid_export_id_sentence));
    if (request.scope == ExportScope::all) {
        const bool token = request.token && !request.token->empty() && request.token->size() <= max_export_token_bytes;
        // Presence alone counts here, so even an empty columns array sent with scope all is
        // refused.
        if (!token || request.columns || request.rows) return std::unexpected(std::string(export_all_misuse_sentence));
        return {};
    }
    if (!request.columns) return std::unexpected(std::string(no_export_columns_sentence));
    if (!request.rows) return std::unexpected(std::string(no_export_rows_sentence));
    const auto& columns = *request.columns;
    const auto& rows = *request.rows;
    // Zero rows pass, zero columns do not.
    bool fits = !columns.empty() && columns.size() <= max_export_columns && rows.size() <= max_export_rows;
    for (const auto& name : columns) fits = fits && name.size() <= max_export_column_name_bytes;
    for (const auto& row : rows) fits = fits && row.size() == columns.size();
    // Serialising is the costly check, so it runs only once counts, name lengths and row widths
    // fit.
    if (fits) {
        const model::Json pair = model::Json::array({model::Json(columns), model::Json(rows)});
        // The compact text is measured: [["a"],[[1]]] counts 13 bytes. Invalid UTF-8 is replaced,
        // as dump would otherwise throw.
        fits = pair.dump(-1, ' ', false, model::Json::error_handler_t::replace).size() <= max_export_request_bytes;
    }
    if (!fits) return std::unexpected(std::string(export_limits_sentence));
    return {};
}

}  // namespace sorvel::grid
