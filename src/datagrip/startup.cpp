#include "datagrip/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/truncate_chars.hpp"
#include "platform/file_descriptor.hpp"
#include "sql_text/unicode_text.hpp"
#include "workspace/store.hpp"
#include "workspace/validation.hpp"

namespace sorvel::datagrip {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_project_name = 120;
constexpr const char* pending_unreadable = "The pending DataGrip project import could not be read.";
constexpr const char* pending_not_cleared =
    "The DataGrip projects were imported, but their pending import could not be cleared. Restart to retry.";

std::expected<void, std::string> record(StartupImportError& startup, std::optional<std::string> message) {
    if (!message) return {};
    auto status = startup.message.lock();
    if (!status) return std::unexpected(std::string(startup_import_unavailable));
    **status = std::move(message);
    return {};
}

// Merges one claimed pending file into projects.json and deletes it;
// answers the failure to record.
std::optional<std::string> apply_claimed(const fs::path& claimed, const fs::path& projects, model::WorkspaceState& workspace) {
    auto pending = read_pending_datagrip_import(claimed);
    if (!pending) return pending.error();
    if (!*pending) return std::nullopt;
    auto merged = merge_pending_projects(workspace, std::move((*pending)->projects));
    if (!merged) return merged.error();
    auto written = workspace::write_workspace_file(projects, std::move(*merged));
    if (!written) return written.error();
    workspace = std::move(*written);
    if (::unlink(claimed.c_str()) != 0 && errno != ENOENT) return std::string(pending_not_cleared);
    return std::nullopt;
}

}  // namespace

std::string lower_name(std::string_view name) { return sql_text::unicode::to_lower(name); }

std::expected<std::optional<model::WorkspaceState>, std::string> read_pending_datagrip_import(const fs::path& path) {
    platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return std::optional<model::WorkspaceState>();
        return std::unexpected(std::string(pending_unreadable));
    }
    auto state = workspace::read_workspace_file(path);
    if (!state) return std::unexpected(std::string("The pending DataGrip project import could not be read: ") + state.error());
    return std::optional(std::move(*state));
}

std::string unique_project_name(const std::string& name, std::set<std::string>& names) {
    if (names.insert(lower_name(name)).second) return name;
    for (std::size_t n = 1;; ++n) {
        const std::string suffix = n == 1 ? " (DataGrip)" : " (DataGrip " + std::to_string(n) + ")";
        const auto candidate = text::truncate_chars(name, max_project_name - suffix.size()) + suffix;
        if (names.insert(lower_name(candidate)).second) return candidate;
    }
}

std::expected<model::WorkspaceState, std::string> merge_pending_projects(model::WorkspaceState workspace,
                                                                         std::vector<model::ProjectWorkspace> pending) {
    std::set<std::string> ids, names;
    for (const auto& project : workspace.projects) {
        ids.insert(project.id);
        names.insert(lower_name(project.name));
    }
    for (auto& project : pending) {
        if (!ids.insert(project.id).second) continue;
        project.name = unique_project_name(project.name, names);
        workspace.projects.push_back(std::move(project));
    }
    return workspace::validate_workspace(std::move(workspace));
}

bool startup_import_pending(const fs::path& projects) {
    // A file that cannot be looked at counts as there: the merge reports it.
    std::error_code error;
    const auto present = [&error](const fs::path& path) { return fs::exists(path, error) || error; };
    return present(projects.parent_path() / claimed_file_name) || present(projects.parent_path() / pending_file_name);
}

std::expected<void, std::string> run_startup_tasks(StartupImportError& startup_import_error,
                                                   const std::expected<fs::path, std::string>& projects,
                                                   const std::expected<fs::path, std::string>& connections) {
    // Without a workspace there is nothing to merge into. Nothing is recorded:
    // the window's own load meets the same failure and shows its sentence, and
    // a pending import waits for a start that can read the workspace.
    if (!projects || !connections) return {};
    // Most starts have nothing to merge: the workspace is not read for them.
    if (!startup_import_pending(*projects)) return {};
    auto workspace = workspace::load_workspace_state(*projects, *connections);
    if (!workspace) return {};
    const auto pending = projects->parent_path() / pending_file_name;
    const auto claimed = projects->parent_path() / claimed_file_name;
    // A file claimed by an earlier start that could not apply it goes first;
    // then the current pending file is claimed, so a projects-mode run that
    // writes a new one meanwhile writes a file this start never deletes.
    std::error_code error;
    if (fs::exists(claimed, error)) {
        if (auto failed = apply_claimed(claimed, *projects, *workspace)) return record(startup_import_error, failed);
    }
    if (!fs::exists(pending, error)) return {};
    if (::rename(pending.c_str(), claimed.c_str()) != 0) {
        return record(startup_import_error, std::string(pending_unreadable));
    }
    return record(startup_import_error, apply_claimed(claimed, *projects, *workspace));
}

std::expected<std::optional<std::string>, std::string> take_startup_import_error(StartupImportError& startup_import_error) {
    auto status = startup_import_error.message.lock();
    if (!status) return std::unexpected(std::string(startup_import_unavailable));
    return std::exchange(**status, std::nullopt);
}

}  // namespace sorvel::datagrip
