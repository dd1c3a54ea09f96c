/*
 * Binds the workspace tree to JSON, from the state through projects to tabs, history and editor
 * views. Key tables decide what must be present and what is left out when writing; the
 * instantiations at the end build the readers and writers from them. Most fields use the form of
 * their type, but a tab's editor view goes through LenientEditorView, so that a stale or odd view
 * cannot cost the user the tab and its SQL.
 */
#include "model/workspace.hpp"

#include "model/record_form.hpp"

namespace sorvel::model {
namespace {

// A tab's editor view is taken as any JSON value first; a view that does not
// read as EditorViewState is dropped without failing the tab.
struct LenientEditorView {
    // Shared by both read overloads. Clearing the target first means null and an unreadable view
    // both end as no view, even if the target held one before.
    static void settle(const Json& value, std::optional<EditorViewState>& out) {
        out.reset();
        if (value.is_null()) return;
        ValueReader in;
        // Read into a local, so a view that fails halfway leaves nothing behind in the tab.
        EditorViewState view;
        if (Form<EditorViewState>::read(in, value, view)) out = std::move(view);
    }
    static bool read(TextReader& in, std::optional<EditorViewState>& out) {
        Json value;
        // Text that cannot be read as JSON still fails here. Leniency covers the shape of the
        // view, not broken syntax.
        if (!in.read_any(value)) return false;
        settle(value, out);
        return true;
    }
    // The caller's reader is left unused: settle works with its own, which keeps a failed view
    // apart from the tab's read.
    static bool read(ValueReader&, const Json& value, std::optional<EditorViewState>& out) {
        settle(value, out);
        return true;
    }
    // Writing needs no leniency and uses the ordinary optional form.
    static void write(JsonWriter& out, const std::optional<EditorViewState>& value) {
        Form<std::optional<EditorViewState>>::write(out, value);
    }
};

}  // namespace

using enum Presence;
using enum Written;

template <>
struct Record<EditorSelectionRange> {
    static constexpr std::string_view expecting = "struct EditorSelectionRange";
    static constexpr bool strict = false;
    // Both ends are required. A view such as {"ranges": [{"anchor": 3}]} therefore does not read,
    // and the tab is kept without a view.
    static constexpr auto members = std::tuple{
        Member{"anchor", &EditorSelectionRange::anchor, required},
        Member{"head", &EditorSelectionRange::head, required},
    };
};

template <>
struct Record<EditorViewState> {
    static constexpr std::string_view expecting = "struct EditorViewState";
    static constexpr bool strict = false;
    // With every member defaulted, an empty object is a valid view without ranges at scroll
    // position zero, whereas null means no view. None has an omission rule.
    static constexpr auto members = std::tuple{
        Member{"ranges", &EditorViewState::ranges, defaulted},
        Member{"mainIndex", &EditorViewState::main_index, defaulted},
        Member{"scrollTop", &EditorViewState::scroll_top, defaulted},
        Member{"scrollLeft", &EditorViewState::scroll_left, defaulted},
    };
};

template <>
struct Record<ProjectTab> {
    static constexpr std::string_view expecting = "struct ProjectTab";
    static constexpr bool strict = false;
    // Omission rules differ between the optional strings: dataSourceId disappears when unset, but
    // path and selectedPinnedResultId have no such rule. Changing one alters the stored JSON.
    static constexpr auto members = std::tuple{
        Member{"databaseSessionId", &ProjectTab::database_session_id, defaulted, omit_when_none},
        Member{"id", &ProjectTab::id, required},
        Member{"name", &ProjectTab::name, required},
        Member{"sql", &ProjectTab::sql, required},
        Member{"savedSql", &ProjectTab::saved_sql, required},
        Member{"path", &ProjectTab::path, optional},
        Member{"dataSourceId", &ProjectTab::data_source_id, defaulted, omit_when_none},
        Member{"schemaName", &ProjectTab::schema_name, defaulted, omit_when_none},
        Member{"pinned", &ProjectTab::pinned, defaulted},
        Member{"pinnedResultRecipes", &ProjectTab::pinned_result_recipes, defaulted, omit_when_empty},
        Member{"selectedPinnedResultId", &ProjectTab::selected_pinned_result_id, defaulted},
        member_as<LenientEditorView>("editorView", &ProjectTab::editor_view, defaulted, omit_when_none),
        Member{"transactionInterrupted", &ProjectTab::transaction_interrupted, defaulted, only_when_true},
        Member{"recoveredEdits", &ProjectTab::recovered_edits, defaulted, omit_when_empty},
    };
};

template <>
struct Record<ProjectHistoryEntry> {
    static constexpr std::string_view expecting = "struct ProjectHistoryEntry";
    static constexpr bool strict = false;
    static constexpr auto members = std::tuple{
        Member{"sql", &ProjectHistoryEntry::sql, required},
        Member{"time", &ProjectHistoryEntry::time, required},
        Member{"duration", &ProjectHistoryEntry::duration, required},
    };
};

template <>
struct Record<ProjectWorkspace> {
    static constexpr std::string_view expecting = "struct ProjectWorkspace";
    static constexpr bool strict = false;
    // Only the sidebar width and the schema cache may be missing; tabs and history must be given
    // even when empty.
    static constexpr auto members = std::tuple{
        Member{"id", &ProjectWorkspace::id, required},
        Member{"name", &ProjectWorkspace::name, required},
        Member{"profiles", &ProjectWorkspace::profiles, required},
        Member{"tabs", &ProjectWorkspace::tabs, required},
        Member{"activeTabId", &ProjectWorkspace::active_tab_id, required},
        Member{"history", &ProjectWorkspace::history, required},
        Member{"sidebarWidth", &ProjectWorkspace::sidebar_width, optional, omit_when_none},
        Member{"schemaCache", &ProjectWorkspace::schema_cache, defaulted, omit_when_empty},
    };
};

template <>
struct Record<WorkspaceState> {
    static constexpr std::string_view expecting = "struct WorkspaceState";
    static constexpr bool strict = false;
    // An empty object is no valid state, as all three members are required.
    static constexpr auto members = std::tuple{
        Member{"version", &WorkspaceState::version, required},
        Member{"activeProjectId", &WorkspaceState::active_project_id, required},
        Member{"projects", &WorkspaceState::projects, required},
    };
};

// Definitions for the header's extern templates; a new record type needs its line in both places.
template struct RecordForm<EditorSelectionRange>;
template struct RecordForm<EditorViewState>;
template struct RecordForm<ProjectTab>;
template struct RecordForm<ProjectHistoryEntry>;
template struct RecordForm<ProjectWorkspace>;
template struct RecordForm<WorkspaceState>;

// Reads a single project by the same key table that serves for the projects inside a
// WorkspaceState.
ReadResult<ProjectWorkspace> ProjectWorkspace::from_arg(const Json& value) {
    return read_json_value<ProjectWorkspace>(value);
}
ReadResult<WorkspaceState> WorkspaceState::from_arg(const Json& value) { return read_json_value<WorkspaceState>(value); }

}  // namespace sorvel::model
