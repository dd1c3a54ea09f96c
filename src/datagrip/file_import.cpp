/*
 * Imports DataGrip data sources from one path, either a settings ZIP or a single XML file, and
 * finds the folders where DataGrip keeps its configuration. import_datagrip_path picks the route
 * by extension and filters the outcome with drop_unstorable_sources. Both routes work in layers:
 * sources are parsed, their SSH tunnels are resolved against the collected SSH configurations, and
 * then dataSources.local.xml overrides user, password, SSL and SSH settings of sources with the
 * same uuid. A bad kept entry fails the whole archive, while the XML route turns failures in
 * neighbouring files into warnings on the sources.
 */
#include "datagrip/file_import.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "datagrip/ssl_options.hpp"
#include "platform/file_descriptor.hpp"
#include "common/utf8.hpp"
#include "datagrip/xml_file.hpp"

namespace sorvel::datagrip {
namespace {

namespace fs = std::filesystem;

// Applies to each JetBrains folder separately and counts every entry in it, also those whose name
// does not start with "DataGrip".
constexpr std::size_t root_entry_limit = 100;

constexpr const char* archive_unopenable = "The selected DataGrip settings archive could not be opened.";
constexpr const char* archive_uninspectable = "Could not inspect the settings archive.";
constexpr const char* archive_too_large = "DataGrip settings archive exceeds the 32 MiB limit.";
constexpr const char* archive_invalid = "Invalid DataGrip settings ZIP archive.";
constexpr const char* archive_too_many = "DataGrip settings archive exceeds the 256 entry limit.";
constexpr const char* entry_unreadable = "Could not read a settings archive entry.";
constexpr const char* entry_unsafe = "The settings archive contains an unsafe XML entry path.";
constexpr const char* expanded_too_large = "DataGrip settings archive exceeds the expanded XML size limit.";
constexpr const char* entry_xml_unreadable = "Could not read settings archive XML.";
constexpr const char* entry_not_utf8 = "DataGrip settings archive XML must be UTF-8.";
constexpr const char* archive_without_sources =
    "This settings archive contains no PostgreSQL data sources. Export global data sources or import a project's .idea/dataSources.xml file.";
constexpr const char* companion_failed = "The companion local settings could not be imported: ";
constexpr const char* companion_blocking =
    "Blocking: DataGrip local settings could not be imported. SSL and SSH overrides may be missing; review the original connection settings before connecting.";
constexpr const char* related_ssh_blocking =
    "Blocking: A related DataGrip SSH configuration file could not be read. Local SSH overrides may be missing; review the SSH settings before connecting.";
constexpr const char* supplied_password =
    "A supplied password is included in this import. Sorvel saves credentials separately from connection settings.";

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

// Opens a reader over a descriptor it does not own: libarchive leaves the descriptor open, so the
// caller must keep it alive longer than the reader. The rewind lets the same descriptor be read a
// second time from the start. Any failure gives a null pointer.
Archive open_zip(int fd) {
    Archive a(archive_read_new());
    if (!a) return nullptr;
    archive_read_support_format_zip_seekable(a.get());
    if (::lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(a.get(), fd, 64 * 1024) != ARCHIVE_OK) return nullptr;
    return a;
}

bool regular_file_at(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Gives no path rather than a lossy one, because a name with replaced bytes would no longer lead
// to the file.
std::optional<std::string> utf8_text(const fs::path& path) {
    if (!text::is_utf8(path.native())) return std::nullopt;
    return path.native();
}

// No NUL, not absolute, and no ".." climbing above the archive's top.
bool is_safe_relative(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.starts_with("/") || name.starts_with("\\")) return false;
    // A second character ":" is taken as a drive prefix such as "C:", which also makes a path
    // absolute.
    if (name.size() >= 2 && name[1] == ':') return false;
    // Depth below the archive's top, with both slash kinds as separators. "a/../b.xml" runs 1, 0,
    // 1 and passes; "a/../../b.xml" runs 1, 0, -1 and is refused at the second "..".
    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const auto part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        // When the last part ends at name.size(), this moves start one past it and ends the loop.
        start = end + 1;
    }
    return true;
}

struct ArchiveEntry {
    std::string name;
    std::string text;
};

std::expected<DataGripImportResult, std::string> import_archive(const fs::path& path, const std::optional<std::string>& home) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG check below
    // then refuses it. Checking the open descriptor instead of the path means the file inspected
    // is the file read.
    platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(std::string(archive_unopenable));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(std::string(archive_uninspectable));
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string(archive_invalid));
    if (static_cast<std::size_t>(status.st_size) > archive_size_limit) return std::unexpected(std::string(archive_too_large));

    // The central directory is counted before any entry is read.
    {
        // Only headers are walked here, so an archive with too many entries is refused before its
        // XML is expanded. The block destroys this reader before the second one opens, since both
        // move the offset of the same descriptor.
        auto counting = open_zip(fd.get());
        if (!counting) return std::unexpected(std::string(archive_invalid));
        std::size_t entries = 0;
        archive_entry* entry = nullptr;
        int status_code = ARCHIVE_OK;
        while ((status_code = archive_read_next_header(counting.get(), &entry)) == ARCHIVE_OK ||
               status_code == ARCHIVE_WARN) {
            if (++entries > archive_entry_limit) return std::unexpected(std::string(archive_too_many));
        }
        // An error after at least one entry is left to the second pass, which fails on any code
        // other than OK, WARN or EOF. An archive with no entries that ends normally goes on and
        // yields just the warning about missing sources.
        if (status_code != ARCHIVE_EOF && entries == 0) return std::unexpected(std::string(archive_invalid));
    }

    auto reading = open_zip(fd.get());
    if (!reading) return std::unexpected(std::string(archive_invalid));
    std::vector<ArchiveEntry> kept;
    std::size_t total = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int code = archive_read_next_header(reading.get(), &entry);
        if (code == ARCHIVE_EOF) break;
        if (code != ARCHIVE_OK && code != ARCHIVE_WARN) return std::unexpected(std::string(entry_unreadable));
        if (archive_entry_is_encrypted(entry)) return std::unexpected(std::string(entry_unreadable));
        const char* raw_name = archive_entry_pathname(entry);
        const std::string stored = raw_name ? raw_name : "";
        if (!stored.ends_with(".xml") || stored.ends_with("/") || stored.ends_with("\\")) continue;
        // Names are checked only for XML entries, the others having been skipped above. One
        // refused name fails the whole import.
        if (!is_safe_relative(stored)) return std::unexpected(std::string(entry_unsafe));
        // The stated size allows an early refusal before any data is read. It may be absent, then
        // counting as 0, so the bytes actually read are checked again below.
        const auto stated = archive_entry_size_is_set(entry) ? static_cast<std::size_t>(archive_entry_size(entry)) : 0;
        if (stated > datagrip_xml_limit || total + stated > archive_xml_total_limit) {
            return std::unexpected(std::string(expanded_too_large));
        }
        // The cap is one byte more than is still allowed, so that an entry over the limit can be
        // told from one that just fits: with 10 bytes left, up to 11 are read, and the 11th proves
        // the excess. The subtraction cannot wrap because total never passes its limit.
        const std::size_t cap = std::min(datagrip_xml_limit, archive_xml_total_limit - total) + 1;
        std::string bytes;
        char buffer[64 * 1024];
        while (bytes.size() < cap) {
            const auto want = std::min(sizeof buffer, cap - bytes.size());
            const auto got = archive_read_data(reading.get(), buffer, want);
            if (got < 0) return std::unexpected(std::string(entry_xml_unreadable));
            if (got == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        if (bytes.size() > datagrip_xml_limit) return std::unexpected(std::string(xml_too_large));
        if (total + bytes.size() > archive_xml_total_limit) return std::unexpected(std::string(expanded_too_large));
        // Entries dropped by the search below count too, so the total bounds all XML that is
        // expanded, not only what is kept.
        total += bytes.size();
        if (!text::is_utf8(bytes)) return std::unexpected(std::string(entry_not_utf8));
        // A plain text search spares the parser the option files that have neither data sources
        // nor SSH configurations.
        if (bytes.find("<data-source") == std::string::npos && bytes.find("<sshConfig") == std::string::npos) continue;
        kept.push_back({text::utf8_lossy(stored), std::move(bytes)});
    }

    const auto archive_path = utf8_text(path);
    SshConfigMap configs;
    // SSH configurations are collected from all kept entries first, since a data source may refer
    // to one that is stored in a later entry.
    for (const auto& e : kept) {
        auto parsed = parse_datagrip_ssh_configs(e.text, archive_path);
        if (!parsed) return std::unexpected(parsed.error());
        join_ssh_configs(configs, std::move(*parsed));
    }
    DataGripImportResult result;
    const auto source_path = text::utf8_lossy(path.native());
    std::set<std::string> without_database;
    for (const auto& e : kept) {
        // Local settings only override sources that already exist, so they wait for the second
        // loop, whatever the order of the entries in the archive.
        if (e.name.ends_with("dataSources.local.xml")) continue;
        auto imported = parse_datagrip_data_sources(e.text, source_path);
        if (!imported) return std::unexpected(imported.error());
        // value() would throw on a failed parse; it relies on parse_datagrip_data_sources having
        // just accepted the same text.
        without_database.merge(sources_without_database(parse_datagrip_xml(e.text).value()));
        if (auto reapplied = reapply_datagrip_ssh_tunnels(imported->sources, e.text, configs, home); !reapplied) {
            return std::unexpected(reapplied.error());
        }
        for (auto& s : imported->sources) result.sources.push_back(std::move(s));
        for (const auto& w : imported->warnings) push_import_warning(result.warnings, w);
        // Tested after each entry, so an oversized import stops before the remaining entries are
        // parsed.
        if (result.sources.size() > max_imported_sources) return std::unexpected(std::string(too_many_sources));
    }
    // Runs against the sources of all entries together, so a local file may change sources from
    // any data-source file in the archive. The SSH step comes second here as well, after the user
    // and password have been replaced.
    for (const auto& e : kept) {
        if (!e.name.ends_with("dataSources.local.xml")) continue;
        if (auto local = read_datagrip_local_settings(result.sources, e.text, without_database); !local) {
            return std::unexpected(local.error());
        }
        if (auto reapplied = reapply_datagrip_ssh_tunnels(result.sources, e.text, configs, home); !reapplied) {
            return std::unexpected(reapplied.error());
        }
    }
    if (result.sources.empty()) push_import_warning(result.warnings, archive_without_sources);
    return result;
}

// Only the selected file itself can make this fail. Trouble with related SSH files or the
// companion is remembered and becomes warnings on the sources, so that a usable file is still
// imported.
std::expected<DataGripImportResult, std::string> import_xml_file(const fs::path& path, const std::optional<std::string>& home) {
    auto text = read_datagrip_xml_file(path);
    if (!text) return std::unexpected(text.error());
    const auto source_path = text::utf8_lossy(path.native());
    auto result = parse_datagrip_data_sources(*text, source_path);
    if (!result) return std::unexpected(result.error());

    SshConfigMap configs;
    bool related_failed = false;
    std::vector<fs::path> candidates;
    if (home) {
        // Without a home directory only the sshConfigs.xml next to the selected file is
        // considered.
        for (const auto& folder : datagrip_configuration_folders(*home)) candidates.push_back(folder / "options/sshConfigs.xml");
    }
    candidates.push_back(path.parent_path() / "sshConfigs.xml");
    for (const auto& candidate : candidates) {
        if (!regular_file_at(candidate)) continue;
        auto candidate_text = read_datagrip_xml_file(candidate);
        if (!candidate_text) {
            related_failed = true;
            continue;
        }
        auto parsed = parse_datagrip_ssh_configs(*candidate_text, utf8_text(candidate));
        if (!parsed) {
            related_failed = true;
            continue;
        }
        join_ssh_configs(configs, std::move(*parsed));
    }
    // Trims from the end of the map's order down to the limit and treats the loss like an
    // unreadable file, because a dropped configuration may be one that a source needs.
    while (configs.size() > max_ssh_configs) {
        configs.erase(std::prev(configs.end()));
        related_failed = true;
    }
    // The selected file's own configurations join after the trimming, so that step cannot remove
    // them.
    auto own = parse_datagrip_ssh_configs(*text, source_path);
    if (!own) return std::unexpected(own.error());
    join_ssh_configs(configs, std::move(*own));
    if (auto reapplied = reapply_datagrip_ssh_tunnels(result->sources, *text, configs, home); !reapplied) {
        return std::unexpected(reapplied.error());
    }

    const auto companion = path.parent_path() / "dataSources.local.xml";
    // The companion belongs to dataSources.xml alone; a file selected under another name is
    // imported without it even if one lies beside it.
    if (path.filename() == "dataSources.xml" && regular_file_at(companion)) {
        // The lambda gathers the failures of all steps into one result. The companion's SSH
        // configurations must join before the tunnels are reapplied, or a tunnel that refers to
        // one of them could not be resolved.
        auto applied = [&]() -> std::expected<void, std::string> {
            auto local_text = read_datagrip_xml_file(companion);
            if (!local_text) return std::unexpected(local_text.error());
            auto local_configs = parse_datagrip_ssh_configs(*local_text, text::utf8_lossy(companion.native()));
            if (!local_configs) return std::unexpected(local_configs.error());
            join_ssh_configs(configs, std::move(*local_configs));
            const auto without_database = sources_without_database(parse_datagrip_xml(*text).value());
            if (auto local = read_datagrip_local_settings(result->sources, *local_text, without_database); !local) return local;
            return reapply_datagrip_ssh_tunnels(result->sources, *local_text, configs, home);
        }();
        if (!applied) {
            push_import_warning(result->warnings, companion_failed + applied.error());
            // Each source is marked, not only those the companion mentions, because the text that
            // failed cannot tell which sources it would have changed.
            for (auto& source : result->sources) push_import_warning(source.warnings, companion_blocking);
        }
    }
    if (related_failed) {
        for (auto& source : result->sources) {
            // Finds sources whose SSH reference was already reported as a problem by the wording
            // of that warning, so this phrase must stay in step with the messages it searches.
            // Sources with neither a tunnel nor such a warning are not affected by the failed
            // file.
            const bool referenced = std::any_of(source.warnings.begin(), source.warnings.end(), [](const std::string& w) {
                return w.find("referenced DataGrip SSH") != std::string::npos;
            });
            if (source.config.ssh || referenced) push_import_warning(source.warnings, related_ssh_blocking);
        }
    }
    return std::move(*result);
}

// Splits a path for comparison, leaving out "." and the empty part that a trailing slash produces:
// "/a/./b/" and "/a/b" both give "/", "a", "b". Nothing is looked up on disk, so ".." and symbolic
// links stay as written.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const auto& text = part.native();
        if (text.empty() || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}

}  // namespace

// Compares part by part, so "/a/b" sorts before "/a-b", although "-" precedes "/" as a byte. It
// uses the same parts as path_equal, so two paths are equal exactly when neither is less.
bool path_less(const fs::path& a, const fs::path& b) {
    const auto x = components(a), y = components(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

bool path_equal(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Tries the folder layouts of macOS, Linux and Windows below the given home, whatever the running
// platform. A root that cannot be opened is skipped, and a failure while listing keeps the folders
// found so far.
std::vector<fs::path> datagrip_configuration_folders(const std::string& home) {
    std::vector<fs::path> folders;
    for (const char* root_name : {"Library/Application Support/JetBrains", ".config/JetBrains", "AppData/Roaming/JetBrains"}) {
        const fs::path root = fs::path(home) / root_name;
        std::error_code error;
        fs::directory_iterator it(root, error);
        if (error) continue;
        std::size_t seen = 0;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error || ++seen > root_entry_limit) break;
            const auto name = text::utf8_lossy(it->path().filename().native());
            if (!name.starts_with("DataGrip")) continue;
            std::error_code status_error;
            if (fs::is_directory(it->path(), status_error)) folders.push_back(it->path());
        }
    }
    // Directory iteration has no defined order, so sorting makes the order in which callers visit
    // the folders repeatable.
    std::sort(folders.begin(), folders.end(), path_less);
    return folders;
}

std::expected<DataGripImportResult, std::string> import_datagrip_path(const fs::path& path,
                                                                      const std::optional<std::string>& home) {
    const auto name = path.filename().native();
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension: "settings.ZIP" is read as an archive, while a
    // file named just ".zip" goes to the XML route.
    const bool has_extension = dot != std::string::npos && dot != 0;
    auto result = has_extension && ascii_lower(name.substr(dot + 1)) == "zip" ? import_archive(path, home)
                                                                               : import_xml_file(path, home);
    // The companion file and the SSH configurations may have changed a source after it was read.
    if (result) drop_unstorable_sources(*result);
    return result;
}

// Changes the sources in place, matching data-source elements by uuid. Elements without a uuid or
// without a matching source are ignored, and a source without an id is never matched. A parse
// error returns before any source is touched.
std::expected<void, std::string> read_datagrip_local_settings(std::vector<model::ImportedSource>& sources,
                                                              std::string_view text,
                                                              const std::set<std::string>& database_follows_user) {
    auto doc = parse_datagrip_xml(text);
    if (!doc) return std::unexpected(doc.error());
    for (XmlDocument::Id k = 0; k < doc->size(); ++k) {
        if (!doc->is_element(k, "data-source")) continue;
        auto uuid = doc->attribute(k, "uuid");
        if (!uuid) continue;
        // Stops at the first source with this uuid, whereas reapply_datagrip_ssh_tunnels visits
        // every one that has it.
        auto match = std::find_if(sources.begin(), sources.end(), [&](const model::ImportedSource& s) {
            return s.source_id && *s.source_id == *uuid;
        });
        if (match == sources.end()) continue;
        auto& source = *match;
        if (auto user = xml_element_text(*doc, k, "user-name")) {
            source.config.user = *user;
            // PostgreSQL opens the database named after the user when the URL names none.
            if (database_follows_user.contains(std::string(*uuid))) source.config.database = *user;
            // The warning about a missing username no longer holds once the local file has
            // supplied one.
            std::erase_if(source.warnings, [](const std::string& w) { return w.starts_with("The username is not present"); });
        }
        if (auto password = xml_raw_text(*doc, k, "password")) {
            source.config.password = *password;
            source.requires_password = false;
            push_import_warning(source.warnings, supplied_password);
        }
        auto properties = read_datagrip_properties(*doc, k);
        read_datagrip_ssl_config(*doc, k, properties);
        const auto sslmode = property(properties, "sslmode");
        const auto ssl = property(properties, "ssl");
        // The TLS mode is replaced only if the local file sets one of the two properties;
        // otherwise the mode and warnings from the main file stand.
        if (sslmode || ssl) {
            // The old mode's warnings go before the new mode is mapped. In the other order, a
            // warning just added for the new mode could be erased by the same prefixes.
            std::erase_if(source.warnings, [](const std::string& w) {
                return w.starts_with("Blocking: DataGrip allows") || w.starts_with("Blocking: DataGrip verifies") ||
                       w.starts_with("Blocking: This DataGrip SSL");
            });
            source.config.tls = map_datagrip_sslmode(sslmode, ssl, source.warnings);
        }
        if (auto schema = property(properties, "currentSchema")) source.config.search_path = *schema;
        if (auto root = property(properties, "sslrootcert")) {
            // The path is resolved with the source's own source_path, that of the file it was
            // imported from, not the path of the local file.
            source.config.ssl_root_cert = resolve_datagrip_path(root, source.source_path, source.warnings);
        }
        check_unsupported_datagrip_settings(*doc, k, properties, source.warnings);
    }
    return {};
}

// Reads the tunnel settings of each data-source element in the text again, now that the SSH
// configurations are known, and applies them to every source with the same uuid. Callers run it
// once for the main text and again for the local text, so that local settings are applied last.
std::expected<void, std::string> reapply_datagrip_ssh_tunnels(std::vector<model::ImportedSource>& sources,
                                                              std::string_view text, const SshConfigMap& configs,
                                                              const std::optional<std::string>& home) {
    auto doc = parse_datagrip_xml(text);
    if (!doc) return std::unexpected(doc.error());
    for (XmlDocument::Id k = 0; k < doc->size(); ++k) {
        if (!doc->is_element(k, "data-source")) continue;
        auto uuid = doc->attribute(k, "uuid");
        if (!uuid) continue;
        for (auto& source : sources) {
            if (source.source_id && *source.source_id == *uuid) import_datagrip_ssh_tunnel(source, *doc, k, configs, home);
        }
    }
    return {};
}

}  // namespace sorvel::datagrip
