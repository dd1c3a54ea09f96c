/*
 * Turns rows into CSV or JSON text and writes them to a temporary file that takes the
 * destination's place at the end. create writes the opening, each row method produces one record,
 * and all bytes pass through write_chunk, which buffers small pieces and sends large ones straight
 * to the file. A row is counted after its bytes were accepted, and that count drives the JSON
 * commas and the progress reports. The order is create, rows, then finish once; after a failed
 * write the writer is to be dropped, because buffered bytes may be lost.
 */
#include "grid/export_writer.hpp"

#include <cstdio>
#include <cstring>

#include "common/sentence_with.hpp"
#include "model/record_form.hpp"
#include "platform/atomic_file.hpp"

namespace sorvel::model {

template <>
struct Record<grid::ExportProgress> {
    static constexpr std::string_view expecting = "struct ExportProgress";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"exportId", &grid::ExportProgress::export_id, Presence::required},
        Member{"rows", &grid::ExportProgress::rows, Presence::required},
        Member{"bytes", &grid::ExportProgress::bytes, Presence::required},
    };
};

template <>
struct Record<grid::ExportSummary> {
    static constexpr std::string_view expecting = "struct ExportSummary";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"path", &grid::ExportSummary::path, Presence::required},
        Member{"rows", &grid::ExportSummary::rows, Presence::required},
        Member{"bytes", &grid::ExportSummary::bytes, Presence::required},
    };
};

// The header declares these instantiations extern, so their code is made here for the files that
// include it.
template struct RecordForm<grid::ExportProgress>;
template struct RecordForm<grid::ExportSummary>;

}  // namespace sorvel::model

namespace sorvel::grid {
namespace {

std::string write_failure(int error) { return text::sentence_with(write_failed_sentence, std::strerror(error)); }

// Appends a CSV field: quoted when empty or holding a comma, a quote or a line break.
void append_csv_field(std::string& out, std::string_view text) {
    // An empty text counts as not plain and comes out as "", which keeps it distinct from NULL,
    // written as nothing at all.
    bool plain = !text.empty();
    for (char c : text) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out.append(text);
        return;
    }
    out += '"';
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string quoted_if_needed(std::string_view text) {
    std::string out;
    append_csv_field(out, text);
    return out;
}

// Compact form without line breaks. Invalid UTF-8 becomes the replacement character, so a bad byte
// in a cell does not end the export with an exception.
std::string compact(const nlohmann::json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

std::string encode_csv_field(const nlohmann::json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return quoted_if_needed(value.get_ref<const std::string&>());
    // Numbers, booleans, arrays and objects go out as their JSON text, quoted by the same rule:
    // the array [1,2] holds a comma and becomes "[1,2]", while 12 stays bare.
    return quoted_if_needed(compact(value));
}

std::string encode_csv_header(std::span<const std::string> columns) {
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) line += ',';
        line += quoted_if_needed(columns[i]);
    }
    return line + "\r\n";
}

std::string encode_export_column_names(std::span<const std::string> columns) {
    return compact(nlohmann::json(std::vector<std::string>(columns.begin(), columns.end())));
}

std::expected<ExportWriter, std::string> ExportWriter::create(std::filesystem::path destination, std::span<const std::string> columns,
                                                              ExportFormat format, std::string export_id, CancelFlag cancel,
                                                              ProgressSink progress) {
    // A path such as out.csv fails the first check for lack of a leading slash; / and /tmp/ fail
    // the second because they have no file name. Both checks come before anything is created on
    // disk.
    const auto text = destination.native();
    if (text.empty() || text.front() != '/') return std::unexpected(std::string(relative_destination_sentence));
    if (!destination.has_filename() || !destination.has_parent_path()) return std::unexpected(std::string(no_parent_sentence));
    // Creating the file in the destination's own folder keeps the later rename within one
    // directory. parent_path is read here, before destination is moved into the writer.
    auto file = platform::create_temporary_file(destination.parent_path(), temporary_export_prefix, 0600);
    if (!file) return std::unexpected(write_failure(file.error()));
    ExportWriter writer;
    writer.file_ = std::move(*file);
    writer.destination_ = std::move(destination);
    writer.buffer_.reserve(export_buffer_bytes);
    writer.format_ = format;
    writer.export_id_ = std::move(export_id);
    writer.cancel_ = std::move(cancel);
    writer.progress_ = std::move(progress);
    writer.last_progress_ = std::chrono::steady_clock::now();
    // The JSON opening leaves the object and the rows array unclosed; finish adds the closing
    // part. One column a with rows 1 and 2 gives {"columns":["a"],"rows":[[1],[2]]} and a line
    // feed.
    const std::string header = format == ExportFormat::csv
                                   ? encode_csv_header(columns)
                                   : "{\"columns\":" + encode_export_column_names(columns) + ",\"rows\":[";
    if (auto written = writer.write_chunk(header); !written) return std::unexpected(std::move(written.error()));
    return writer;
}

std::expected<void, std::string> ExportWriter::write_row(const nlohmann::json& row) {
    if (cancelled()) return std::unexpected(std::string(export_canceled_sentence));
    std::string piece;
    if (format_ == ExportFormat::json) {
        // No comma before the first row. This relies on rows_ growing only after a row was
        // written.
        piece = (rows_ == 0 ? "" : ",") + compact(row);
    } else {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) piece += ',';
            piece += encode_csv_field(row[i]);
        }
        piece += "\r\n";
    }
    return finish_row(piece);
}

// Differs from write_row in JSON: the values are text, so 42 is written as the string "42" and not
// as a number. A missing value becomes null in JSON and an empty field in CSV.
std::expected<void, std::string> ExportWriter::write_text_row(std::span<const std::optional<std::string>> row) {
    if (cancelled()) return std::unexpected(std::string(export_canceled_sentence));
    std::string piece;
    if (format_ == ExportFormat::json) {
        piece = rows_ == 0 ? "[" : ",[";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) piece += ',';
            piece += row[i] ? compact(nlohmann::json(*row[i])) : std::string("null");
        }
        piece += ']';
    } else {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) piece += ',';
            if (row[i]) append_csv_field(piece, *row[i]);
        }
        piece += "\r\n";
    }
    return finish_row(piece);
}

// Takes the record as finished CSV and does not consult format_, so it belongs to writers created
// for CSV.
std::expected<void, std::string> ExportWriter::write_copied_csv_row(std::string_view record) {
    if (cancelled()) return std::unexpected(std::string(export_canceled_sentence));
    // Only the final line feed goes; line feeds inside quoted fields are part of the data and
    // stay.
    if (record.ends_with('\n')) record.remove_suffix(1);
    // The whole record is compared, so this touches only a row whose single field is that text.
    if (record == R"("\.")") record = R"(\.)";
    constexpr std::string_view line_end = "\r\n";
    // The record and its line end are written as two chunks but limited as one, as in the other
    // row methods. A record of 33,554,431 bytes would pass write_chunk alone, yet with CR LF it is
    // one byte over and is refused before any of it is written.
    if (record.size() + line_end.size() > max_export_piece_bytes) return std::unexpected(std::string(piece_too_large_sentence));
    if (auto written = write_chunk(record); !written) return written;
    if (auto written = write_chunk(line_end); !written) return written;
    count_row();
    return {};
}

std::expected<void, std::string> ExportWriter::finish_row(std::string_view piece) {
    if (auto written = write_chunk(piece); !written) return written;
    count_row();
    return {};
}

void ExportWriter::count_row() {
    rows_ += 1;
    const auto now = std::chrono::steady_clock::now();
    // Reports on every 128th row, or on the first row completed at least 150 ms after the last
    // report. The time is tested only when a row completes, so a long wait between rows brings no
    // report.
    if (rows_ % progress_every_rows == 0 || (now >= last_progress_ && now - last_progress_ >= progress_interval)) emit(now);
}

std::expected<void, std::string> ExportWriter::write_chunk(std::string_view piece) {
    if (piece.size() > max_export_piece_bytes) return std::unexpected(std::string(piece_too_large_sentence));
    // Flushing first keeps the buffer within its 65,536 bytes: with 60,000 held, a piece of 6,000
    // empties the buffer and then starts it anew.
    if (buffer_.size() + piece.size() > export_buffer_bytes) {
        if (auto flushed = flush(); !flushed) return flushed;
    }
    // A piece this large bypasses the buffer. Order is kept because anything buffered was flushed
    // just above: one held byte plus 65,536 already exceeds the limit.
    if (piece.size() >= export_buffer_bytes) {
        if (auto written = platform::write_file_all(file_.fd(), piece); !written) return std::unexpected(write_failure(written.error()));
    } else {
        buffer_.append(piece);
    }
    // Counts accepted bytes, header and trailer included, so the figure may run ahead of what has
    // reached the file.
    bytes_ += piece.size();
    return {};
}

std::expected<void, std::string> ExportWriter::flush() {
    if (buffer_.empty()) return {};
    auto written = platform::write_file_all(file_.fd(), buffer_);
    // Cleared on failure too, since part of the buffer may already be in the file and a second
    // attempt would repeat it.
    buffer_.clear();
    if (!written) return std::unexpected(write_failure(written.error()));
    return {};
}

void ExportWriter::emit(std::chrono::steady_clock::time_point now) {
    last_progress_ = now;
    if (progress_) progress_({export_id_, rows_, bytes_});
}

// Callable only on an rvalue, so the caller visibly gives the writer up. Each failure up to the
// rename returns with the destination as it was.
std::expected<ExportSummary, std::string> ExportWriter::finish() && {
    if (format_ == ExportFormat::json) {
        if (auto written = write_chunk("]}\n"); !written) return std::unexpected(std::move(written.error()));
    }
    if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
    // Synchronised before the rename, so that the destination's name does not come to stand for
    // data still waiting to reach the disk.
    if (auto synced = platform::sync_file(file_.fd()); !synced) return std::unexpected(write_failure(synced.error()));
    emit(std::chrono::steady_clock::now());
    // The last look at the flag, placed after the slow sync and the final report: a cancel set
    // during either still leaves the destination alone. From the rename on, cancelling has no
    // effect.
    if (cancelled()) return std::unexpected(std::string(export_canceled_sentence));
    if (auto renamed = platform::rename_into_place(file_.path(), destination_); !renamed) {
        return std::unexpected(write_failure(renamed.error()));
    }
    file_.release();
    file_.remove();
    return ExportSummary{destination_.string(), rows_, bytes_};
}

}  // namespace sorvel::grid
