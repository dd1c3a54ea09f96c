#pragma once

// The staged DataGrip projects: the pending file datagrip-imports.json, its
// merge into the workspace with unique names, and the start-up hook that
// applies it once per start.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "datagrip/state.hpp"
#include "model/workspace.hpp"

namespace sorvel::datagrip {

inline constexpr const char* startup_import_unavailable = "The startup import status is unavailable.";
inline constexpr const char* pending_file_name = "datagrip-imports.json";
// The pending file while a start applies it, so a new one written meanwhile is a different file.
inline constexpr const char* claimed_file_name = "datagrip-imports.applying.json";

// Nothing when there is no pending file.
std::expected<std::optional<model::WorkspaceState>, std::string> read_pending_datagrip_import(const std::filesystem::path& path);

std::expected<model::WorkspaceState, std::string> merge_pending_projects(model::WorkspaceState workspace,
                                                                         std::vector<model::ProjectWorkspace> pending);

// Adds the chosen name's lower-cased form to `names`.
std::string unique_project_name(const std::string& name, std::set<std::string>& names);

std::string lower_name(std::string_view name);

// True when a pending or claimed DataGrip import waits beside projects.json.
bool startup_import_pending(const std::filesystem::path& projects);

// The start-up hook: when an import is pending, loads (or creates) projects.json, merges the pending
// DataGrip import, records a failure of the merge. A workspace that cannot be
// loaded records nothing: the window's load reports it. Fails only when the
// startup import status was abandoned.
std::expected<void, std::string> run_startup_tasks(StartupImportError& startup_import_error,
                                                   const std::expected<std::filesystem::path, std::string>& projects,
                                                   const std::expected<std::filesystem::path, std::string>& connections);

// The recorded failure of the start-up import, taken out so that exactly one
// caller reports it.
std::expected<std::optional<std::string>, std::string> take_startup_import_error(StartupImportError& startup_import_error);

}  // namespace sorvel::datagrip
