/*
 * Gathers facts about the running build, the system and the local assistant into one record, then
 * saves that record as JSON. The two member tables give the serialiser its keys.
 * collect_diagnostics fills the record from the sources it is handed and leaves a field at its
 * default when a source is absent or unusable. write_diagnostics_report takes the finished record
 * and replaces the destination only after the whole text is on disk. The two steps share no state,
 * so a report can be built and inspected without writing anything.
 */
#include "diagnostics/report.hpp"

#include <algorithm>
#include <fstream>

#include "model/record_form.hpp"
#include "platform/paths.hpp"
#include "platform/persist_file.hpp"
#include "platform/temporary_file.hpp"
#include "updates/build_identity.hpp"

namespace sorvel::model {

using enum Presence;
using diagnostics::DiagnosticsReport;
using diagnostics::ModelDiagnostics;

// Pairs each JSON key with its field, so renaming a C++ field leaves the output format alone while
// changing a string here alters it for readers. The table must be specialised before the explicit
// instantiation below that relies on it.
template <>
struct Record<ModelDiagnostics> {
    static constexpr std::string_view expecting = "struct ModelDiagnostics";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"id", &ModelDiagnostics::id, required},
        Member{"ready", &ModelDiagnostics::ready, required},
        Member{"present", &ModelDiagnostics::present, required},
        Member{"downloadedBytes", &ModelDiagnostics::downloaded_bytes, required},
        Member{"totalBytes", &ModelDiagnostics::total_bytes, required},
    };
};

// The members marked optional are exactly those held in a std::optional, which collect_diagnostics
// may leave unset. A new field that can be unknown needs both.
template <>
struct Record<DiagnosticsReport> {
    static constexpr std::string_view expecting = "struct DiagnosticsReport";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"format", &DiagnosticsReport::format, required},
        Member{"version", &DiagnosticsReport::version, required},
        Member{"appVersion", &DiagnosticsReport::app_version, required},
        Member{"revision", &DiagnosticsReport::revision, optional},
        Member{"sourceHash", &DiagnosticsReport::source_hash, optional},
        Member{"modifiedBuild", &DiagnosticsReport::modified_build, optional},
        Member{"buildMode", &DiagnosticsReport::build_mode, required},
        Member{"credentialStorage", &DiagnosticsReport::credential_storage, required},
        Member{"operatingSystem", &DiagnosticsReport::operating_system, required},
        Member{"operatingSystemVersion", &DiagnosticsReport::operating_system_version, optional},
        Member{"architecture", &DiagnosticsReport::architecture, required},
        Member{"memoryGb", &DiagnosticsReport::memory_gb, optional},
        Member{"localAiAvailable", &DiagnosticsReport::local_ai_available, required},
        Member{"localAiBusy", &DiagnosticsReport::local_ai_busy, required},
        Member{"models", &DiagnosticsReport::models, required},
    };
};

// These match the extern template declarations in the header, so the serialisation code is
// generated once, here. Without them, other users of the two forms would fail to link.
template struct RecordForm<ModelDiagnostics>;
template struct RecordForm<DiagnosticsReport>;

}  // namespace sorvel::model

namespace sorvel::diagnostics {
namespace {

namespace fs = std::filesystem;

// Caps what can be copied from the system's text into the report; "24.04" takes 5 of these bytes.
constexpr std::size_t system_version_limit = 32;  // bytes

// Returns the file's text, or nothing when it cannot be opened, fails while reading or exceeds the
// limit. An empty file gives an empty string, not nothing.
std::optional<std::string> read_identity_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is requested, so an oversized file shows itself by filling the
    // buffer, without being read to its end.
    std::string text(updates::build_identity_limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here, so
    // only bad() counts as an error and gcount() tells the real length.
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > updates::build_identity_limit) return std::nullopt;
    return text;
}

// Carriage returns count as blanks, so lines ending in CR LF work too. Text of blanks alone gives
// an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Accepts digits in groups joined by single dots. digit_before is true just after a digit: a dot
// needs it, and so does the end of the text. "24.04" passes, while ".5", "24..04" and "24." fail.
bool dotted_digits(std::string_view text) {
    if (text.empty() || text.size() > system_version_limit) return false;
    bool digit_before = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit_before = true;
        } else if (c == '.' && digit_before) {
            digit_before = false;
        } else {
            return false;
        }
    }
    return digit_before;
}

}  // namespace

// The first VERSION_ID line decides: if its value is not a dotted number the result is nothing,
// and later lines are not tried. VERSION_ID="24.04" gives 24.04.
std::optional<std::string> system_version(std::string_view os_release) {
    while (!os_release.empty()) {
        const auto end = os_release.find('\n');
        const auto line = trim(os_release.substr(0, end));
        // The rest is advanced before the line is judged, because the continue below would
        // otherwise meet the same line forever. A last line without a line feed leaves an empty
        // view, which ends the loop.
        os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
        if (!line.starts_with("VERSION_ID=")) continue;
        auto value = line.substr(std::string_view("VERSION_ID=").size());
        // The length test keeps a lone quote from serving as its own partner. Unmatched quotes
        // stay in the value and make dotted_digits refuse it.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        value = trim(value);
        if (dotted_digits(value)) return std::string(value);
        return std::nullopt;
    }
    return std::nullopt;
}

fs::path resource_folder() { return updates::resource_folder(); }

DiagnosticsReport collect_diagnostics(const fs::path& resources, std::optional<std::string_view> os_release,
                                      const std::vector<CatalogueModel>& catalogue,
                                      const std::optional<AssistantFacts>& assistant) {
    DiagnosticsReport report;
    if (auto text = read_identity_text(resources / updates::build_identity_file)) {
        // The identity file counts only when it names the version now running, which app_version
        // holds by default. A file left by another version would otherwise attach the wrong
        // revision and hash to this build.
        if (auto identity = updates::read_build_identity(*text); identity && identity->version == report.app_version) {
            report.revision = identity->revision;
            report.source_hash = identity->source_hash;
            report.modified_build = identity->dirty;
        }
    }
    if (os_release) report.operating_system_version = system_version(*os_release);
    if (assistant) {
        report.local_ai_available = true;
        report.local_ai_busy = assistant->busy;
        // A size of 0 means unknown, so the field stays unset instead of reporting a machine with
        // no memory.
        if (assistant->memory_gb != 0) report.memory_gb = assistant->memory_gb;
    }
    for (const auto& model : catalogue) {
        // The catalogue sets the order, ids and total sizes. A model the assistant does not
        // mention stays not ready, not present and at 0 bytes, and status entries with ids outside
        // the catalogue are dropped.
        ModelDiagnostics entry{model.id, false, false, 0, model.bytes};
        if (assistant) {
            const auto state = std::ranges::find(assistant->models, model.id, &ModelDiagnostics::id);
            if (state != assistant->models.end()) {
                entry.ready = state->ready;
                entry.present = state->present;
                // Keeps progress within the catalogue's size: a status of 1200 bytes for a model
                // of 1000 is reported as 1000.
                entry.downloaded_bytes = std::min(state->downloaded_bytes, model.bytes);
            }
        }
        report.models.push_back(std::move(entry));
    }
    return report;
}

std::expected<void, std::string> write_diagnostics_report(const fs::path& destination, const DiagnosticsReport& report) {
    const auto folder = destination.parent_path();
    // A bare name such as "report.json" has an empty parent path and is refused, as is a path
    // ending in a slash, which has no file name.
    if (folder.empty() || !destination.has_filename()) return std::unexpected(std::string("Choose a report destination."));
    auto file = platform::create_temporary_file(folder, ".sorvel-diagnostics-", 0644);
    if (!file) return std::unexpected(std::string("The diagnostic report could not be created."));
    // The callback returns nothing to the serialiser, so the first failure is remembered here and
    // the later pieces are skipped.
    bool written = true;
    model::write_json(report, model::JsonStyle::pretty, [&](std::string_view piece) {
        if (written && !platform::write_file_all(file->fd(), piece)) written = false;
    });
    if (!written || !platform::write_file_all(file->fd(), "\n")) {
        return std::unexpected(std::string("The diagnostic report could not be written."));
    }
    // The sync comes before the rename, so a crash cannot leave the destination's name on contents
    // that never reached the disk.
    if (!platform::sync_file(file->fd())) return std::unexpected(std::string("The diagnostic report could not be saved."));
    if (!platform::persist_temporary_file(*file, destination)) {
        return std::unexpected(std::string("The diagnostic report could not be saved."));
    }
    return {};
}

}  // namespace sorvel::diagnostics
