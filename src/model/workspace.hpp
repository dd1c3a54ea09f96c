/*
 * Holds the workspace as a tree of values: a WorkspaceState owns projects, and a project owns its
 * profiles, tabs, history and schema cache. The active project and tab are named by id, so
 * reordering a list does not change the choice. Member defaults describe a freshly built object;
 * which keys JSON may omit is decided by the key tables in the source file.
 */
#pragma once

// A whole workspace: projects with their data sources, SQL tabs, history and
// cached catalogs. The root of projects.json and datagrip-imports.json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/catalog.hpp"
#include "model/data_source.hpp"
#include "model/pinned_result.hpp"
#include "model/recovered_edits.hpp"

namespace sorvel::model {

// Nothing orders the two ends, so the anchor may lie after the head.
struct EditorSelectionRange {
    std::uint64_t anchor = 0;  // UTF-16 offsets into the tab's text
    std::uint64_t head = 0;

    bool operator==(const EditorSelectionRange&) const = default;
};

struct EditorViewState {
    std::vector<EditorSelectionRange> ranges;
    // Starts at 0 while ranges starts empty, so check the size before using it as an index.
    std::uint64_t main_index = 0;
    double scroll_top = 0;
    double scroll_left = 0;

    // Scroll positions are compared exactly, so the smallest scroll makes two views unequal.
    bool operator==(const EditorViewState&) const = default;
};

struct ProjectTab {
    std::optional<std::string> database_session_id;
    std::string id;
    std::string name;
    std::string sql;
    // Kept beside sql as a full second text, so the two can be compared without another source.
    std::string saved_sql;
    std::optional<std::string> path;
    std::optional<std::string> data_source_id;
    std::optional<std::string> schema_name;
    bool pinned = false;
    std::vector<PinnedResultRecipe> pinned_result_recipes;
    std::optional<std::string> selected_pinned_result_id;
    std::optional<EditorViewState> editor_view;  // a view that does not read is dropped
    bool transaction_interrupted = false;
    // A list, as one tab may hold edits for several grids.
    std::vector<RecoveredGridEdits> recovered_edits;

    // Covers the view and the recovered edits too, not just the text.
    bool operator==(const ProjectTab&) const = default;
};

struct ProjectHistoryEntry {
    std::string sql;
    std::string time;
    double duration = 0;  // milliseconds

    bool operator==(const ProjectHistoryEntry&) const = default;
};

// Copying a project copies its tabs, edits and cached schemas as well, which can be costly; pass
// it by reference where possible.
struct ProjectWorkspace {
    std::string id;
    std::string name;
    std::vector<ImportedSource> profiles;
    std::vector<ProjectTab> tabs;
    std::string active_tab_id;
    std::vector<ProjectHistoryEntry> history;
    std::optional<double> sidebar_width;
    std::map<std::string, ProjectSchemaCache> schema_cache;  // by data source id

    bool operator==(const ProjectWorkspace&) const = default;
    static ReadResult<ProjectWorkspace> from_arg(const Json& value);
};

struct WorkspaceState {
    std::uint32_t version = 0;
    std::string active_project_id;
    std::vector<ProjectWorkspace> projects;

    bool operator==(const WorkspaceState&) const = default;
    static ReadResult<WorkspaceState> from_arg(const Json& value);
};

// These specializations must precede any use that would instantiate the same Form. The extern
// lines leave the code generation to the source file.
template <>
struct Form<EditorSelectionRange> : RecordForm<EditorSelectionRange> {};
extern template struct RecordForm<EditorSelectionRange>;
template <>
struct Form<EditorViewState> : RecordForm<EditorViewState> {};
extern template struct RecordForm<EditorViewState>;
template <>
struct Form<ProjectTab> : RecordForm<ProjectTab> {};
extern template struct RecordForm<ProjectTab>;
template <>
struct Form<ProjectHistoryEntry> : RecordForm<ProjectHistoryEntry> {};
extern template struct RecordForm<ProjectHistoryEntry>;
template <>
struct Form<ProjectWorkspace> : RecordForm<ProjectWorkspace> {};
extern template struct RecordForm<ProjectWorkspace>;
template <>
struct Form<WorkspaceState> : RecordForm<WorkspaceState> {};
extern template struct RecordForm<WorkspaceState>;

}  // namespace sorvel::model
