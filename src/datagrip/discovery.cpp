/*
 * Searches the DataGrip configuration folders below a home directory for data-source files and
 * imports each candidate to see whether it yields sources. Global option files and the projects
 * named in recentProjects.xml go into one ordered set, so a file reached twice is imported once
 * and the results follow path order, not the order of the directory scan. Each candidate then
 * passes through import_datagrip_path and ends up as a location, as an unusable file with its
 * reason, or, when it holds neither sources nor warnings, in neither list.
 */
#include "datagrip/discovery.hpp"

#include <set>

#include "datagrip/file_import.hpp"
#include "datagrip/ssl_options.hpp"
#include "datagrip/xml.hpp"
#include "common/utf8.hpp"
#include "datagrip/xml_file.hpp"

namespace sorvel::datagrip {
namespace {

namespace fs = std::filesystem;

struct PathOrder {
    bool operator()(const fs::path& a, const fs::path& b) const { return path_less(a, b); }
};

bool regular_file_at(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string name_text(const fs::path& path) { return text::utf8_lossy(path.filename().native()); }

// Labels a file by the folder a user would recognise: shop/.idea/dataSources.xml gives "shop", and
// DataGripX/options/database.xml gives "DataGripX", the folder above options.
std::string location_label(const fs::path& file) {
    const auto parent = file.parent_path();
    if (parent.filename() == ".idea" && parent.has_relative_path()) {
        return name_text(parent.parent_path()) + " \u00b7 project data sources";
    }
    const auto grandparent = parent.parent_path();
    std::string name;
    if (parent.has_relative_path() && parent.parent_path() != parent) name = name_text(grandparent);
    return name + " \u00b7 global data sources";
}

// Takes the key attribute of any element as a possible project path. With home "/home/u",
// "$USER_HOME$/shop" becomes "/home/u/shop"; values that are still not absolute are passed over. A
// file that cannot be read or parsed adds nothing.
void add_recent_projects(const fs::path& file, const std::string& home, std::set<fs::path, PathOrder>& candidates) {
    auto text = read_datagrip_xml_file(file);
    if (!text) return;
    auto doc = parse_datagrip_xml(*text);
    if (!doc) return;
    for (XmlDocument::Id k = 0; k < doc->size(); ++k) {
        if (doc->node(k).kind != XmlKind::element) continue;
        auto key = doc->attribute(k, "key");
        if (!key) continue;
        std::string value(*key);
        replace_all(value, "$USER_HOME$", home);
        if (value.empty() || !value.starts_with("/")) continue;
        const auto candidate = fs::path(value) / ".idea/dataSources.xml";
        if (regular_file_at(candidate)) candidates.insert(candidate);
        // The set is shared by all configuration folders, so this bounds the total and not the
        // projects of one file.
        if (candidates.size() >= max_discovered_files) return;
    }
}

// Why a file that imported gives no data source: the import's own warnings
// (skipped sources are named there).
std::string empty_import_reason(const DataGripImportResult& result) {
    std::string reason;
    for (const auto& warning : result.warnings) reason += (reason.empty() ? "" : " ") + warning;
    return reason;
}

}  // namespace

std::string unusable_file_warning(const UnusableDataGripFile& file) {
    return "The DataGrip file " + file.path + " was not imported: " + file.reason;
}

std::vector<DataGripLocation> find_datagrip_configurations(const fs::path& home) {
    return discover_datagrip_files(home).locations;
}

std::vector<DataGripLocation> find_datagrip_configurations(const fs::path& home, const DiscoveredImport& imported) {
    return discover_datagrip_files(home, imported).locations;
}

DataGripDiscovery discover_datagrip_files(const fs::path& home, const DiscoveredImport& imported) {
    const auto home_text = text::utf8_lossy(home.native());
    std::set<fs::path, PathOrder> candidates;
    for (const auto& folder : datagrip_configuration_folders(home.native())) {
        const auto options = folder / "options";
        for (const char* name : {"dataSources.xml", "database.xml", "dataSources"}) {
            if (regular_file_at(options / name)) candidates.insert(options / name);
        }
        if (regular_file_at(options / "recentProjects.xml")) add_recent_projects(options / "recentProjects.xml", home_text, candidates);
    }
    DataGripDiscovery found;
    std::size_t considered = 0;
    const std::optional<std::string> home_option = home_text;
    for (const auto& path : candidates) {
        // Global files enter the set without a limit check, so the cap is applied again here;
        // unusable and empty files count towards it.
        if (++considered > max_discovered_files) break;
        auto result = import_datagrip_path(path, home_option);
        const auto path_text = text::utf8_lossy(path.native());
        if (!result) {
            found.unusable.push_back({path_text, result.error()});
            continue;
        }
        if (result->sources.empty()) {
            // A file without any data source (an options file, an empty project) is not a failure.
            if (!result->warnings.empty()) found.unusable.push_back({path_text, empty_import_reason(*result)});
            continue;
        }
        found.locations.push_back({path_text, location_label(path), result->sources.size()});
        // The location is a reference into a vector that may reallocate on a later round, so a
        // callback that keeps it must copy it.
        if (imported) imported(found.locations.back(), *result);
    }
    return found;
}

}  // namespace sorvel::datagrip
