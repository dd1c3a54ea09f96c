/*
 * Turns each discovered DataGrip configuration into a project, adds the new ones to the pending
 * import file and then stores their credentials. The workspace is read before the files are
 * imported, to skip known projects, and again afterwards, because it may have changed meanwhile.
 * Project ids come from file paths, so a repeated run recognises earlier projects. Credentials are
 * stored after the pending file is written, under the ids it holds. A failed import or write ends
 * the run with an error, while a failed copy of an explicit credential becomes a warning.
 */
#include "datagrip/projects_import.hpp"

#include <map>
#include <set>

#include "common/truncate_chars.hpp"
#include "datagrip/credential_transfer.hpp"
#include "datagrip/data_sources.hpp"
#include "datagrip/discovery.hpp"
#include "datagrip/file_import.hpp"
#include "datagrip/startup.hpp"
#include "common/utf8.hpp"
#include "secret_sources/credential_store.hpp"
#include "workspace/store.hpp"

namespace sorvel::datagrip {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t staged_name_limit = 110;
constexpr double staged_sidebar_width = 300;
constexpr const char* nothing_found = "No additional PostgreSQL DataGrip projects were found.";
constexpr const char* configuration_unavailable = "An original DataGrip configuration is unavailable.";

// projects.json, or, before the application's first start, the workspace that
// start will create (its first project holding connections.json's data
// sources): the projects staged now are merged into it then.
std::expected<model::WorkspaceState, std::string> current_workspace(const fs::path& projects) {
    std::error_code error;
    // Links are not followed, so a dangling link counts as present and goes to
    // read_workspace_file. A status that cannot be determined goes there too; just a missing path
    // means the first start.
    const auto status = fs::symlink_status(projects, error);
    if (status.type() != fs::file_type::not_found) return workspace::read_workspace_file(projects);
    auto profiles = workspace::read_connection_profiles(projects.parent_path() / "connections.json");
    if (!profiles) return std::unexpected(profiles.error());
    return workspace::first_workspace(std::move(*profiles));
}

bool has_project(const model::WorkspaceState& workspace, const std::string& id) {
    for (const auto& project : workspace.projects) {
        if (project.id == id) return true;
    }
    return false;
}

// Copies the passwords written in DataGrip's files; the first failing step is the warning.
std::expected<void, std::string> copy_explicit_credentials(const std::string& identifier, const std::string& project_id,
                                                           const model::ImportedSource& stored,
                                                           const model::ImportedSource&) {
    auto original = find_original_datagrip_source(stored);
    if (!original) return std::unexpected(original.error());
    // Starts from what the store already holds and replaces a secret only where the file gives a
    // non-empty one. A file with just a database password thus leaves a saved SSH password as it
    // was.
    auto secrets = secret_sources::load_stored_credentials(identifier, project_id, stored.id, stored.config);
    if (!secrets) return std::unexpected(secrets.error());
    if (!original->config.password.empty()) secrets->password = original->config.password;
    if (original->config.ssh) {
        if (!original->config.ssh->password.empty()) secrets->ssh_password = original->config.ssh->password;
        if (!original->config.ssh->passphrase.empty()) secrets->ssh_passphrase = original->config.ssh->passphrase;
    }
    return secret_sources::save_stored_credentials(identifier, project_id, stored.id, stored.config, *secrets);
}

}  // namespace

std::expected<ProjectImportReport, std::string> import_datagrip_projects(const std::string& identifier,
                                                                         const std::string& home,
                                                                         const fs::path& projects) {
    auto saved = current_workspace(projects);
    if (!saved) return std::unexpected(saved.error());
    ProjectImportReport report;
    std::map<std::string, model::ProjectWorkspace> built;
    const auto discovery = discover_datagrip_files(home);
    for (const auto& location : discovery.locations) {
        std::error_code error;
        // Two locations that reach the same file through links get one canonical path and
        // therefore one id.
        const auto canonical = fs::canonical(location.path, error);
        if (error) return std::unexpected(std::string(configuration_unavailable));
        const auto canonical_text = text::utf8_lossy(canonical.native());
        // The id must stay the same between runs. Changing the prefix, the hash or the path text
        // would make known projects look new, and they would be imported again.
        const auto id = "datagrip-project:" + hex16(fnv1a64(canonical_text));
        if (has_project(*saved, id)) continue;
        // One configuration that fails to import ends the whole run, at a point where nothing has
        // been written yet.
        auto imported = import_datagrip_path(canonical, home);
        if (!imported) return std::unexpected(imported.error());
        if (imported->sources.empty()) continue;
        for (const auto& warning : imported->warnings) report.warnings.push_back(warning);
        if (built.contains(id)) continue;
        model::ProjectWorkspace project;
        project.id = id;
        const auto cut = location.label.find(" \u00b7 ");
        project.name = text::truncate_chars(location.label.substr(0, cut), staged_name_limit);
        project.profiles = std::move(imported->sources);
        project.sidebar_width = staged_sidebar_width;
        built.emplace(id, std::move(project));
    }
    // Files that gave nothing are named with their reason, after what was found.
    std::vector<std::string> unusable;
    for (const auto& file : discovery.unusable) unusable.push_back(unusable_file_warning(file));
    if (built.empty()) {
        report.warnings = {nothing_found};
        report.warnings.insert(report.warnings.end(), unusable.begin(), unusable.end());
        return report;
    }
    report.warnings.insert(report.warnings.end(), unusable.begin(), unusable.end());

    auto current = current_workspace(projects);
    if (!current) return std::unexpected(current.error());
    const auto pending_path = projects.parent_path() / pending_file_name;
    auto pending = read_pending_datagrip_import(pending_path);
    if (!pending) return std::unexpected(pending.error());
    std::vector<model::ProjectWorkspace> staged = *pending ? std::move((*pending)->projects) : std::vector<model::ProjectWorkspace>{};
    // Staged projects that the workspace already holds are dropped, so the trial merge and the new
    // pending file do not contain them a second time.
    std::erase_if(staged, [&](const model::ProjectWorkspace& p) { return has_project(*current, p.id); });
    // Names are compared in lower case across the workspace and the pending file, so a new project
    // cannot differ from an existing one by case alone.
    std::set<std::string> staged_ids, names;
    for (const auto& p : staged) staged_ids.insert(p.id);
    for (const auto& p : current->projects) names.insert(lower_name(p.name));
    for (const auto& p : staged) names.insert(lower_name(p.name));
    std::vector<std::string> to_report;
    for (const auto& [id, candidate] : built) {
        if (has_project(*current, id)) continue;
        if (std::find(to_report.begin(), to_report.end(), id) == to_report.end()) to_report.push_back(id);
        // The project already waits in the pending file and stays there unchanged. Its id is in
        // the report list by now, so its credentials are still processed below.
        if (staged_ids.contains(id)) continue;
        auto project = candidate;
        project.name = unique_project_name(project.name, names);
        staged.push_back(std::move(project));
        staged_ids.insert(id);
    }
    // The projects as the pending file holds them. They are not read back from it: a start may claim and
    // merge the file as soon as it is written.
    model::WorkspaceState stored;
    if (!staged.empty()) {
        // A trial merge against the current workspace. If the projects could not be merged, the
        // run fails here and the pending file stays as it was.
        if (auto check = merge_pending_projects(*current, staged); !check) return std::unexpected(check.error());
        model::WorkspaceState file;
        file.version = 1;
        // The front project exists because the list is not empty here.
        file.active_project_id = staged.front().id;
        file.projects = staged;
        auto written = workspace::write_workspace_file(pending_path, std::move(file));
        if (!written) return std::unexpected(written.error());
        stored = std::move(*written);
    }
    if (to_report.empty()) return report;
    for (const auto& id : to_report) {
        auto project = std::find_if(stored.projects.begin(), stored.projects.end(),
                                    [&](const model::ProjectWorkspace& p) { return p.id == id; });
        // Skips an id that the written state does not contain.
        if (project == stored.projects.end()) continue;
        // Cannot throw: the reported ids were all taken from the keys of this map.
        const auto& candidate = built.at(id);
        for (const auto& source : project->profiles) {
            // The secrets are looked for in the freshly imported candidate, matched by source id,
            // and not in the project as it was written to the pending file.
            auto with_secrets = std::find_if(candidate.profiles.begin(), candidate.profiles.end(),
                                             [&](const model::ImportedSource& s) { return s.id == source.id; });
            if (with_secrets == candidate.profiles.end()) continue;
            const auto& ssh = with_secrets->config.ssh;
            const bool explicit_secret = !with_secrets->config.password.empty() ||
                                         (ssh && (!ssh->password.empty() || !ssh->passphrase.empty()));
            if (!explicit_secret) continue;
            // A failure affects one data source only. It is reported by name and the loop goes on
            // with the next one.
            if (auto copied = copy_explicit_credentials(identifier, id, source, *with_secrets); !copied) {
                report.warnings.push_back("Could not copy explicit credentials for " + source.config.name + ": " + copied.error());
            }
        }
        ImportedProjectReport entry;
        entry.project_id = id;
        entry.name = project->name;
        entry.sources = project->profiles.size();
        // Runs once per project, after the explicit secrets of its sources have been stored, and
        // works on the sources as the pending file holds them.
        entry.credentials = transfer_datagrip_credentials(identifier, id, project->profiles);
        report.projects.push_back(std::move(entry));
    }
    return report;
}

}  // namespace sorvel::datagrip
