#pragma once

// The one gate every workspace passes before it is used or stored: every
// limit of the data model, the first broken one named in a sentence, and a
// few repairs made silently (profiles normalised, caches and references of
// removed data sources dropped, editor views brought into range).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "model/workspace.hpp"

namespace sorvel::workspace {

inline constexpr std::uint32_t workspace_version = 1;
inline constexpr std::size_t max_projects = 100;
inline constexpr std::size_t max_tabs = 256;
inline constexpr std::size_t max_history_entries = 1000;
inline constexpr std::size_t max_history_time_bytes = 120;
inline constexpr double min_sidebar_width = 180;
inline constexpr double max_sidebar_width = 640;
inline constexpr std::size_t max_cached_catalog_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t max_editor_ranges = 64;
inline constexpr double max_editor_scroll = 10'000'000;

// Pure: reads nothing, locks nothing. Answers the normalised workspace.
std::expected<model::WorkspaceState, std::string> validate_workspace(model::WorkspaceState workspace);

// The same gate for a workspace whose other projects passed it when they were
// read: only the project at `changed` (and the workspace's own members) is
// checked again. A large stored workspace is not walked on every save.
std::expected<model::WorkspaceState, std::string> validate_changed_project(model::WorkspaceState workspace,
                                                                           std::size_t changed);

}  // namespace sorvel::workspace
