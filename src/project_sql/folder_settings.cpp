/*
 * Keeps the recorded folders in a JSON file and decides which folders may be used. Loading
 * inspects the file, reads it with a size bound, parses it and then checks the content, so callers
 * get either a Config within all limits or a sentence. Saving encodes first and touches the disk
 * only once the text is known to fit. The folder checks further down read no settings; adding,
 * scanning and listing usable folders share them, so a folder is judged alike in each.
 */
#include "project_sql/folder_settings.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "common/text_rules.hpp"
#include "model/record_form.hpp"
#include "platform/atomic_file.hpp"
#include "platform/bounded_file.hpp"
#include "platform/paths.hpp"
#include "common/utf8.hpp"
#include "platform/path_rules.hpp"
#include "common/sentence_with.hpp"

namespace sorvel::model {

// Ties the JSON keys to the Config fields. The strings are part of the stored format, so changing
// one would stop existing files from loading.
template <>
struct Record<project_sql::Config> {
    static constexpr std::string_view expecting = "struct Config";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"version", &project_sql::Config::version, Presence::required},
        Member{"projects", &project_sql::Config::projects, Presence::required},
    };
};

// The header declares this instantiation extern, so the other sources that include it rely on the
// one made here.
template struct RecordForm<project_sql::Config>;

}  // namespace sorvel::model

namespace sorvel::project_sql {
namespace {

using platform::FileReadFailure;

constexpr std::string_view temporary_prefix = ".sql-folders-";
// The sentences are matched to the members of AtomicWriteSentences by position, so their order
// matters.
constexpr platform::AtomicWriteSentences settings_write{
    "SQL folder settings require a parent directory.", "SQL folder settings directory could not be created.",
    "Temporary SQL folder settings could not be created.", "SQL folder settings could not be written.",
    "SQL folder settings could not be synchronized.", "SQL folder settings could not be saved.",
};
constexpr std::array<std::string_view, 5> excluded_dir_names{".git", ".idea", "node_modules", "target", ".sorvel"};


// A JSON string can carry an escaped NUL, at which a C path call would cut the path short; such an
// entry is refused.
bool valid_folder(std::string_view folder) {
    return !folder.empty() && folder.size() <= max_sql_folder_path_bytes && folder.starts_with('/') &&
           folder.find('\0') == std::string_view::npos;
}

// One bad id or folder refuses the whole file, since dropping just that entry would lose it for
// good at the next save. The version must match exactly, so a higher one is refused too.
bool within_limits(const Config& config) {
    if (config.version != sql_folders_version || config.projects.size() > max_sql_folder_projects) return false;
    for (const auto& [id, folders] : config.projects) {
        if (!validate_project_id(id) || folders.size() > max_sql_folders_per_project) return false;
        for (const auto& folder : folders) {
            if (!valid_folder(folder)) return false;
        }
    }
    return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> sql_folders_file_path(std::string_view identifier) {
    auto directory = platform::application_data_directory(std::string(identifier));
    if (!directory) return std::unexpected(directory.error());
    return *directory / sql_folders_file_name;
}

std::expected<void, std::string> validate_project_id(std::string_view id) {
    // The length is counted in bytes, so an id of 200 three-byte characters, 600 bytes, is too
    // long.
    if (id.empty() || id.size() > max_project_id_bytes || !text::is_utf8(id) || text::has_control_character(id)) {
        return text::failure(invalid_project_id);
    }
    return {};
}

std::expected<Config, std::string> load_sql_folder_settings(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // Only a missing file counts as empty settings. Other errors must fail, or the next save
        // could replace a file that merely could not be inspected.
        if (errno == ENOENT) return Config{};
        return text::failure("SQL folder settings could not be inspected.");
    }
    // lstat does not follow links, so a linked settings file is refused here; a file of exactly
    // 1,048,576 bytes passes.
    if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) > max_sql_folder_settings_bytes) {
        return text::failure("SQL folder settings are invalid or oversized.");
    }
    // The limit and the link rule are given again because the file can change between the lstat
    // and this read.
    auto text = platform::read_bounded_file(path, {.limit = max_sql_folder_settings_bytes, .follow_links = false});
    if (!text) {
        switch (text.error()) {
            // The lstat above found the file, so it has vanished since; this is reported rather
            // than treated as empty settings.
            case FileReadFailure::not_found:
            case FileReadFailure::open_failed: return text::failure("SQL folder settings could not be opened.");
            case FileReadFailure::inspect_failed:
            case FileReadFailure::read_failed: return text::failure("SQL folder settings could not be read.");
            case FileReadFailure::not_regular: return text::failure("SQL folder settings are invalid or oversized.");
            case FileReadFailure::too_large: return text::failure("SQL folder settings are oversized.");
        }
    }
    auto config = model::read_json_text<Config>(*text);
    if (!config) return text::failure("SQL folder settings are invalid.");
    if (!within_limits(*config)) return text::failure("SQL folder settings are invalid or oversized.");
    return std::move(*config);
}

// Checks the project count and the encoded size, but not the folders per project or their form,
// which load enforces; an edit must keep to those limits before it saves.
std::expected<void, std::string> save_sql_folder_settings(const std::filesystem::path& path, const Config& config) {
    if (config.projects.size() > max_sql_folder_projects) return text::failure("SQL folder settings contain too many projects.");
    std::string text;
    // Whatever the encoder throws becomes a sentence, as callers expect failures in the result;
    // nothing has been written at this point.
    try {
        text = model::write_json(config, model::JsonStyle::pretty);
    } catch (...) {
        return text::failure("SQL folder settings could not be encoded.");
    }
    // The same bound as in load, so a file that is saved is never too large to be read back.
    if (text.size() > max_sql_folder_settings_bytes) return text::failure("SQL folder settings exceed their storage limit.");
    if (!path.has_parent_path() || !path.has_filename()) return text::failure("SQL folder settings require a parent directory.");
    if (!platform::create_private_directories(path.parent_path())) {
        return text::failure("SQL folder settings directory could not be created.");
    }
    struct stat status {};
    // A failed lstat is let through because the file does not exist before the first save; an
    // existing link or directory is refused instead of being replaced.
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return text::failure("SQL folder settings must be a regular file.");
    }
    auto written = platform::write_file_atomically(path, text, temporary_prefix);
    if (!written) return std::unexpected(platform::atomic_write_sentence(written.error(), settings_write));
    return {};
}

std::expected<std::string, std::string> resolve_sql_folder(std::string_view path) {
    const std::filesystem::path folder{std::string(path)};
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return std::unexpected(std::string("SQL folder is missing or inaccessible: ") + std::string(path));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(std::string("SQL folder is not a regular directory: ") + std::string(path));
    auto canonical = platform::real_path(folder);
    if (!canonical) return std::unexpected(std::string("SQL folder could not be resolved: ") + std::string(path));
    // Catches a link higher up in the path: if /srv becomes a link to /data, the recorded /srv/sql
    // resolves to /data/sql and is refused, so the scan does not silently move to another place.
    if (!platform::same_path_components(canonical->native(), path)) {
        return std::unexpected(std::string("SQL folder identity changed; remove and add it again: ") + std::string(path));
    }
    return canonical->native();
}

// Compares the whole last name, case included: /a/target is excluded, while /a/target2, /a/Target
// and /a/target/sql are not.
bool is_excluded_sql_dir(std::string_view path) {
    auto name = platform::plain_file_name(path);
    if (!name || !text::is_utf8(*name)) return false;
    for (auto excluded : excluded_dir_names) {
        if (*name == excluded) return true;
    }
    return false;
}

// Applies the same two tests as scan_project_sql_folders does to its roots, so both accept the
// same folders.
std::vector<std::string> usable_sql_folders(const std::vector<std::string>& folders) {
    std::vector<std::string> usable;
    for (const auto& folder : folders) {
        auto canonical = resolve_sql_folder(folder);
        if (canonical && !is_excluded_sql_dir(*canonical)) usable.push_back(std::move(*canonical));
    }
    return usable;
}

}  // namespace sorvel::project_sql
