#pragma once

// What the interface asks to export: selected or loaded rows it sends itself,
// or all rows of a live result named by its token; and the checks made before
// any dialog opens.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grid/export_writer.hpp"
#include "model/json_form.hpp"

namespace sorvel::grid {

enum class ExportScope { selected, loaded, all };

struct ResultExportRequest {
    std::string export_id;
    ExportScope scope = ExportScope::selected;
    std::optional<std::string> token;
    std::optional<std::vector<std::string>> columns;
    std::optional<std::vector<std::vector<model::Json>>> rows;
    ExportFormat format = ExportFormat::csv;

    static model::ReadResult<ResultExportRequest> from_arg(const model::Json& value);
};

inline constexpr std::size_t max_export_id_chars = 128;
inline constexpr std::size_t max_export_token_bytes = 128;
inline constexpr std::size_t max_export_columns = 1664;
inline constexpr std::size_t max_export_rows = 10'000;
inline constexpr std::size_t max_export_column_name_bytes = 65'536;
inline constexpr std::size_t max_export_request_bytes = 33'554'432;  // the JSON text of [columns, rows]

inline constexpr std::string_view invalid_export_id_sentence = "The export identifier is invalid.";
inline constexpr std::string_view export_all_misuse_sentence =
    "Export all requires the original live result. Execute the query again.";
inline constexpr std::string_view no_export_columns_sentence = "Select result columns to export.";
inline constexpr std::string_view no_export_rows_sentence = "Select result rows to export.";
inline constexpr std::string_view export_limits_sentence =
    "The selected or loaded export exceeds the 32 MiB limit, or its columns do not match. Use All matching rows for "
    "large results.";

bool export_id_valid(std::string_view export_id);
std::expected<void, std::string> validate_result_export_request(const ResultExportRequest& request);

}  // namespace sorvel::grid
