/*
 * Checks and repairs a workspace in place, stopping at the first broken rule: the workspace's own
 * members, then one or all of its projects, then the active project. Within a project, profiles
 * are normalised first because schema caches and tabs are matched against the resulting ids. The
 * tabs of one project share a set of tab ids, a set of pinned result ids and a running size of
 * recovered edits. The id sets of projects, sources and tabs hold views into the workspace, so
 * those strings must stay put while the sets are in use.
 */
#include "workspace/validation.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "workspace/profile_normalization.hpp"
#include "model/json_form.hpp"
#include "workspace/catalog_limits.hpp"
#include "workspace/stored_text.hpp"
#include "workspace/tab_limits.hpp"

namespace sorvel::workspace {
namespace {

using Failure = std::unexpected<std::string>;
using Checked = std::expected<void, std::string>;

Failure refuse(const char* sentence) { return Failure(std::string(sentence)); }

// Counted as it is written, without keeping the text.
template <class T>
std::optional<std::size_t> compact_length(const T& value) {
    std::size_t length = 0;
    try {
        model::write_json(value, model::JsonStyle::compact, [&length](std::string_view chunk) { length += chunk.size(); });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return length;
}

Checked check_schema_cache(model::ProjectWorkspace& project) {
    std::set<std::string_view> sources;
    for (const auto& profile : project.profiles) sources.insert(profile.id);
    // Orphaned caches go before the loop, so an oversized cache of a removed source is dropped and
    // does not get the project refused.
    std::erase_if(project.schema_cache, [&](const auto& entry) { return !sources.contains(entry.first); });
    for (const auto& [id, cache] : project.schema_cache) {
        if (!catalog_within_limits(cache)) return refuse("A project contains invalid or oversized database metadata.");
        auto length = compact_length(cache);
        if (!length) return refuse("Could not serialize the cached database metadata.");
        if (*length > max_cached_catalog_bytes) {
            return refuse("Cached database metadata exceeds the 8 MiB per-source limit.");
        }
    }
    return {};
}

// project_total carries over from tab to tab: two tabs with 5 MiB each pass their own limit, but
// the second brings the total to 10 MiB and is refused.
Checked check_recovered_edits(const model::ProjectTab& tab, std::size_t& project_total) {
    constexpr const char* invalid = "Recovered row edits contain invalid or oversized data.";
    if (tab.recovered_edits.size() > max_recovered_edit_sets) return refuse(invalid);
    if (!std::all_of(tab.recovered_edits.begin(), tab.recovered_edits.end(), recovered_edits_within_limits)) {
        return refuse(invalid);
    }
    auto length = compact_length(tab.recovered_edits);
    if (!length || *length > max_recovered_edits_bytes) return refuse(invalid);
    project_total += *length;
    if (project_total > max_recovered_edits_bytes) return refuse("Recovered row edits exceed the 8 MiB project limit.");
    return {};
}

Checked check_pinned_results(const model::ProjectTab& tab, std::set<std::string>& project_ids) {
    for (const auto& recipe : tab.pinned_result_recipes) {
        // The size is tested before the insert: the 128th id finds 127 and goes in, the 129th
        // finds 128 and is refused. A repeated id gets the same sentence, even when its twin sits
        // in another tab of the project.
        if (project_ids.size() >= max_pinned_results || !project_ids.insert(recipe.id).second) {
            return refuse("A project may restore at most 128 distinct pinned results.");
        }
        if (auto checked = check_pinned_result(recipe); !checked) return checked;
    }
    return {};
}

// Not-a-number, infinite and negative offsets become 0, and 12,000,000 becomes 10,000,000.
double bounded_scroll(double value) {
    if (!std::isfinite(value) || value < 0) return 0;
    return std::min(value, max_editor_scroll);
}

void bring_editor_view_into_range(model::EditorViewState& view, std::string_view sql) {
    if (view.ranges.size() > max_editor_ranges) view.ranges.resize(max_editor_ranges);
    // At least one range must exist before main_index is clamped below, since size() - 1 would
    // wrap around on an empty list.
    if (view.ranges.empty()) view.ranges.push_back({0, 0});
    // For the text SELECT 1 the end is 8, so an anchor of 20 becomes 8 and a head of 3 stays.
    const std::uint64_t end = text::utf16_length(sql);
    for (auto& range : view.ranges) {
        range.anchor = std::min(range.anchor, end);
        range.head = std::min(range.head, end);
    }
    view.main_index = std::min<std::uint64_t>(view.main_index, view.ranges.size() - 1);
    view.scroll_top = bounded_scroll(view.scroll_top);
    view.scroll_left = bounded_scroll(view.scroll_left);
}

// The last three arguments gather ids and sizes across the project's tabs, so the same ones must
// be passed for each tab.
Checked check_tab(model::ProjectTab& tab, const std::set<std::string_view>& sources,
                  std::set<std::string_view>& tab_ids, std::set<std::string>& pinned_ids, std::size_t& edits_total) {
    constexpr const char* invalid_tab = "A SQL tab has an invalid name or duplicate identifier.";
    if (auto checked = check_recovered_edits(tab, edits_total); !checked) return checked;
    if (auto checked = check_pinned_results(tab, pinned_ids); !checked) return checked;
    // The selection has to be among this tab's own recipes; an id held only by another tab is
    // cleared too.
    if (tab.selected_pinned_result_id &&
        std::none_of(tab.pinned_result_recipes.begin(), tab.pinned_result_recipes.end(),
                     [&](const auto& recipe) { return recipe.id == *tab.selected_pinned_result_id; })) {
        tab.selected_pinned_result_id.reset();
    }
    // The schema goes with its source, ahead of the name check below, so a bad schema name on a
    // removed source does not get the tab refused.
    if (tab.data_source_id && !sources.contains(*tab.data_source_id)) {
        tab.data_source_id.reset();
        tab.schema_name.reset();
    }
    if (tab.schema_name && !is_schema_name(*tab.schema_name)) return refuse("A SQL tab has an invalid schema name.");
    if (tab.database_session_id && !is_identifier(*tab.database_session_id)) return refuse(invalid_tab);
    if (!is_identifier(tab.id) || !tab_ids.insert(tab.id).second || !is_display_name(tab.name)) {
        return refuse(invalid_tab);
    }
    if (tab.sql.size() > max_document_bytes || tab.saved_sql.size() > max_document_bytes) {
        return refuse("SQL tabs exceed the 2 MiB document limit.");
    }
    // Comes after the size check, so at most 2 MiB of text is measured.
    if (tab.editor_view) bring_editor_view_into_range(*tab.editor_view, tab.sql);
    if (tab.path && !is_file_path(*tab.path)) return refuse("A SQL tab has an invalid file path.");
    return {};
}

// One bad entry fails the whole history; nothing is cut to fit. A duration of 0 passes.
bool history_within_limits(const std::vector<model::ProjectHistoryEntry>& history) {
    if (history.size() > max_history_entries) return false;
    return std::all_of(history.begin(), history.end(), [](const model::ProjectHistoryEntry& entry) {
        return entry.sql.size() <= max_document_bytes && entry.time.size() <= max_history_time_bytes &&
               std::isfinite(entry.duration) && entry.duration >= 0;
    });
}

Checked check_project(model::ProjectWorkspace& project, std::set<std::string_view>& project_ids) {
    if (!is_identifier(project.id) || project_ids.contains(project.id)) {
        return refuse("A project has an invalid or duplicate identifier.");
    }
    project_ids.insert(project.id);
    if (!is_display_name(project.name)) return refuse("Project names must contain between 1 and 120 characters.");
    // The profiles are moved out, so after a failure here the project may have lost them. Both
    // callers then give up the workspace and return just the error.
    auto profiles = workspace::normalize_connection_profiles(std::move(project.profiles));
    if (!profiles) return Failure(std::move(profiles.error()));
    project.profiles = std::move(*profiles);
    if (auto checked = check_schema_cache(project); !checked) return checked;
    if (project.tabs.size() > max_tabs) return refuse("A project may contain at most 256 SQL tabs.");

    // Views are taken only now, because normalising has replaced the profile list and earlier
    // views could dangle.
    std::set<std::string_view> sources, tab_ids;
    for (const auto& profile : project.profiles) sources.insert(profile.id);
    // Fresh for each project, so two projects may use the same pinned id and each has its own 8
    // MiB for edits.
    std::set<std::string> pinned_ids;
    std::size_t edits_total = 0;
    for (auto& tab : project.tabs) {
        if (auto checked = check_tab(tab, sources, tab_ids, pinned_ids, edits_total); !checked) return checked;
    }
    // A project without tabs must have an empty active_tab_id; a leftover id is refused.
    bool active_tab_found =
        project.tabs.empty() ? project.active_tab_id.empty() : tab_ids.contains(project.active_tab_id);
    if (!active_tab_found) return refuse("The active SQL tab does not belong to its project.");
    if (!history_within_limits(project.history)) return refuse("A project contains invalid or oversized SQL history.");
    if (project.sidebar_width) {
        double width = *project.sidebar_width;
        // The finite test catches not-a-number, which would slip through both comparisons because
        // each answers false.
        if (!std::isfinite(width) || width < min_sidebar_width || width > max_sidebar_width) {
            return refuse("The database sidebar width must be between 180 and 640 pixels.");
        }
    }
    return {};
}

Checked check_workspace_members(const model::WorkspaceState& workspace) {
    if (workspace.version != workspace_version) return refuse("This project workspace version is not supported.");
    if (workspace.projects.empty() || workspace.projects.size() > max_projects) {
        return refuse("A workspace must contain between 1 and 100 projects.");
    }
    return {};
}

// Needs the ids of all projects, so it runs after they have been gathered.
Checked check_active_project(const model::WorkspaceState& workspace, const std::set<std::string_view>& project_ids) {
    if (!project_ids.contains(workspace.active_project_id)) {
        return refuse("The active project does not belong to this workspace.");
    }
    return {};
}

}  // namespace

std::expected<model::WorkspaceState, std::string> validate_workspace(model::WorkspaceState workspace) {
    if (auto checked = check_workspace_members(workspace); !checked) return Failure(std::move(checked.error()));
    std::set<std::string_view> project_ids;
    for (auto& project : workspace.projects) {
        if (auto checked = check_project(project, project_ids); !checked) return Failure(std::move(checked.error()));
    }
    if (auto checked = check_active_project(workspace, project_ids); !checked) return Failure(std::move(checked.error()));
    return workspace;
}

std::expected<model::WorkspaceState, std::string> validate_changed_project(model::WorkspaceState workspace,
                                                                           std::size_t changed) {
    if (auto checked = check_workspace_members(workspace); !checked) return Failure(std::move(checked.error()));
    // An index past the end names no project, so everything is checked.
    if (changed >= workspace.projects.size()) return validate_workspace(std::move(workspace));
    // Checked in the workspace's order, so a repeated identifier is refused exactly as a full check refuses it.
    std::set<std::string_view> project_ids;
    // These ids passed the gate when they were read, so the answer of the insert is not looked at.
    for (std::size_t index = 0; index < changed; ++index) project_ids.insert(workspace.projects[index].id);
    if (auto checked = check_project(workspace.projects[changed], project_ids); !checked) {
        return Failure(std::move(checked.error()));
    }
    // Later projects are checked only for repeated ids. If project 0 took the id of project 2, the
    // clash shows here, whereas project 2 taking the id of project 0 is caught in check_project.
    for (std::size_t index = changed + 1; index < workspace.projects.size(); ++index) {
        if (!project_ids.insert(workspace.projects[index].id).second) {
            return refuse("A project has an invalid or duplicate identifier.");
        }
    }
    if (auto checked = check_active_project(workspace, project_ids); !checked) return Failure(std::move(checked.error()));
    return workspace;
}

}  // namespace sorvel::workspace
