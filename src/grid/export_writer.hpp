#pragma once

// The file of a result export: a temporary sibling of the destination
// (".sorvel-result-" and six random characters, owner-only) written through
// a 64 KiB buffer as CSV or JSON, with throttled progress, synchronised and
// renamed over the destination only when everything was written. A writer
// dropped before that deletes its temporary file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_form.hpp"
#include "platform/temporary_file.hpp"

namespace sorvel::grid {

enum class ExportFormat { csv, json };

struct ExportProgress {
    std::string export_id;
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
};

struct ExportSummary {
    std::string path;
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
};


inline constexpr std::size_t export_buffer_bytes = 65'536;
inline constexpr std::size_t max_export_piece_bytes = 33'554'432;  // 32 MiB
inline constexpr std::uint64_t progress_every_rows = 128;
inline constexpr std::chrono::milliseconds progress_interval{150};
inline constexpr std::string_view temporary_export_prefix = ".sorvel-result-";

inline constexpr std::string_view export_canceled_sentence = "Result export canceled. The destination was not changed.";
inline constexpr std::string_view relative_destination_sentence = "Choose an absolute result export destination.";
inline constexpr std::string_view no_parent_sentence = "The export destination has no parent folder.";
inline constexpr std::string_view write_failed_sentence = "The result export file could not be written: {}";
inline constexpr std::string_view piece_too_large_sentence =
    "A result row exceeds the 32 MiB export limit. Export fewer or smaller columns.";

// CSV: quoted when empty or holding a comma, a quote or a line break; NULL is an empty field.
std::string encode_csv_field(const nlohmann::json& value);
std::string encode_csv_header(std::span<const std::string> columns);
std::string encode_export_column_names(std::span<const std::string> columns);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using ProgressSink = std::function<void(const ExportProgress&)>;

class ExportWriter {
public:
    // Creates the temporary file and writes the header.
    static std::expected<ExportWriter, std::string> create(std::filesystem::path destination, std::span<const std::string> columns,
                                                           ExportFormat format, std::string export_id, CancelFlag cancel,
                                                           ProgressSink progress);

    // One row of JSON values (rows the interface sent).
    std::expected<void, std::string> write_row(const nlohmann::json& row);
    // One row of the server's text values, NULL as nothing (rows read from the database).
    std::expected<void, std::string> write_text_row(std::span<const std::optional<std::string>> row);
    // One row of the server's COPY ... (FORMAT csv) output, a record ending in a line feed, written as
    // write_text_row writes the same text values: CR LF at its end, and a lone `\.` unquoted (COPY quotes
    // it so that it cannot read as its end of data). COPY quotes like the field rule above otherwise.
    std::expected<void, std::string> write_copied_csv_row(std::string_view record);
    // Trailer, flush and full sync, the last progress, then the rename over the destination.
    std::expected<ExportSummary, std::string> finish() &&;

    std::uint64_t rows() const { return rows_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    ExportWriter() = default;
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_acquire); }
    std::expected<void, std::string> write_chunk(std::string_view piece);
    std::expected<void, std::string> finish_row(std::string_view piece);
    void count_row();
    std::expected<void, std::string> flush();
    void emit(std::chrono::steady_clock::time_point now);

    platform::TemporaryFile file_;
    std::filesystem::path destination_;
    std::string buffer_;
    ExportFormat format_ = ExportFormat::csv;
    std::string export_id_;
    CancelFlag cancel_;
    ProgressSink progress_;
    std::uint64_t rows_ = 0;
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point last_progress_;
};

}  // namespace sorvel::grid

namespace sorvel::model {
template <>
struct Form<grid::ExportProgress> : RecordForm<grid::ExportProgress> {};
extern template struct RecordForm<grid::ExportProgress>;
template <>
struct Form<grid::ExportSummary> : RecordForm<grid::ExportSummary> {};
extern template struct RecordForm<grid::ExportSummary>;
}  // namespace sorvel::model
