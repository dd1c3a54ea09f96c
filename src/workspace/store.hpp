#pragma once

// projects.json and connections.json in the application data directory:
// bounded reads, the first-run workspace and atomic writes. Synchronous and
// blocking; callers hold the workspace lock and run these off the main thread.
// Every failure is one sentence.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/workspace.hpp"

namespace sorvel::workspace {

inline constexpr std::size_t max_workspace_bytes = 32 * 1024 * 1024;
inline constexpr std::size_t max_profiles_bytes = 8 * 1024 * 1024;

// The two files in the data directory of the application `identifier`.
std::expected<std::filesystem::path, std::string> projects_file_path(const std::string& identifier);
std::expected<std::filesystem::path, std::string> connection_profiles_path(const std::string& identifier);

// The workspace as stored (validated), or, when projects.json does not exist,
// the first workspace, written before it is answered.
std::expected<model::WorkspaceState, std::string> load_workspace_state(const std::filesystem::path& projects,
                                                                       const std::filesystem::path& connections);

// Parses and validates the text of a workspace file.
std::expected<model::WorkspaceState, std::string> parse_workspace_text(std::string_view text);

// Reads, parses and validates a file of the workspace form; missing is an error.
std::expected<model::WorkspaceState, std::string> read_workspace_file(const std::filesystem::path& path);

// Validates and writes atomically; answers the workspace exactly as written.
std::expected<model::WorkspaceState, std::string> write_workspace_file(const std::filesystem::path& path,
                                                                       model::WorkspaceState workspace);

// The same for a workspace read from the file in which only the project at
// `changed` was replaced: the other projects are not checked again.
std::expected<model::WorkspaceState, std::string> write_changed_project(const std::filesystem::path& path,
                                                                        model::WorkspaceState workspace,
                                                                        std::size_t changed);

// The normalised profiles; an empty list only when the file does not exist.
std::expected<std::vector<model::ImportedSource>, std::string> read_connection_profiles(
    const std::filesystem::path& path);

// Normalises and writes atomically; answers the list exactly as written.
std::expected<std::vector<model::ImportedSource>, std::string> write_connection_profiles(
    const std::filesystem::path& path, std::vector<model::ImportedSource> profiles);

// The workspace of a first run, seeded with the saved profiles.
model::WorkspaceState first_workspace(std::vector<model::ImportedSource> profiles);

}  // namespace sorvel::workspace
