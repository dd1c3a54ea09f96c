import { separator, type MenuEntry, type MenuGroup } from "../ui/menuEntry";
import { TOOL_WINDOWS } from "./toolWindows";
import { foldingMenu } from "../editor/editorMenus";

/** The snapshot of window state the application menu is built from. */
export interface MenuWindowState {
  active: { id: string; sql: string; definition?: unknown; pinned?: boolean; error?: unknown } | null;
  tabs: ReadonlyArray<{ id: string; name: string; sql: string; savedSql?: string; pinned?: boolean }>;
  projectList: ReadonlyArray<{ id: string; name: string }>;
  currentProjectId: string | null;
  projectBusy: boolean;
  busy: boolean;
  ddlExportBusy: boolean;
  activityBusy: boolean;
  selectedSourceId: string | null;
  profileId: string | null;
  hasGridDrafts: boolean;
  transactionPending: boolean;
  readOnly: boolean;
  sourceCount: number;
  connection: unknown;
  running: string | null;
  gridBusy: boolean;
  pageBusy: boolean;
  transaction: { state: string } | null;
  fileBusy: boolean;
  sidebarVisible: boolean;
  sidebar: "database" | "history";
  rightPanel: "ai" | "files" | "structure" | null;
  resultsVisible: boolean;
  maximized: boolean;
  theme: "dark" | "light";
  canGoBack: boolean;
  canGoForward: boolean;
  hasClosedTabs: boolean;
}

function item(id: string, label: string, disabled = false, shortcut?: string): MenuEntry {
  return shortcut === undefined ? { id, label, disabled } : { id, label, disabled, shortcut };
}

function check(id: string, label: string, checked: boolean, shortcut?: string): MenuEntry {
  return shortcut === undefined ? { id, label, checked } : { id, label, checked, shortcut };
}

function fileGroup(s: MenuWindowState): MenuGroup {
  const noTab = s.active === null;
  const definition = Boolean(s.active?.definition);
  const noSource = !s.selectedSourceId && !s.profileId;
  const activeRuns = s.active !== null && s.running === s.active.id;
  return {
    label: "File",
    entries: [
      item("file.newProject", "New Project…", s.projectBusy),
      item("file.openProject", "Open Project…", s.projectBusy),
      item("file.openProjectWindow", "Open Project in New Window…", s.projectBusy),
      {
        id: "recent-projects",
        label: "Recent Projects",
        children: s.projectList.map((project) => ({
          id: `project:${project.id}`,
          label: project.name,
          checked: project.id === s.currentProjectId,
          disabled: s.projectBusy,
        })),
      },
      item("file.renameProject", "Rename Project…", s.projectBusy),
      item("file.removeProject", "Remove Project…", s.projectBusy || s.projectList.length < 2),
      separator("project-separator"),
      {
        id: "new",
        label: "New",
        children: [
          item("file.newQuery", "Query Console", false, "Ctrl+N"),
          item("file.newSession", "Console with Independent Session"),
          item("file.newSql", "SQL File"),
          item("schema.newTable", "Table"),
          item("schema.newView", "View"),
          item("schema.newSchema", "Schema"),
          item("file.newConnection", "Data Source…", s.busy),
        ],
      },
      item("file.importProject", "Import Project…", s.projectBusy),
      item("file.exportProject", "Export Project…", s.projectBusy),
      item("file.backupDatabase", "Back Up Database…", s.ddlExportBusy || noSource),
      item(
        "file.restoreDatabase",
        "Restore Database…",
        s.ddlExportBusy || s.activityBusy || s.hasGridDrafts || s.transactionPending || s.readOnly || noSource,
      ),
      item("tools.tableDesigner", "Table Designer…", s.ddlExportBusy || noSource),
      item("tools.compareSchemas", "Compare Schemas…", s.ddlExportBusy || s.sourceCount === 0),
      item("tools.serverActivity", "Server Activity…", s.ddlExportBusy || noSource),
      item("file.exportDdl", "Export DDL…", s.ddlExportBusy || noSource),
      item("file.openSql", "Open…", false, "Ctrl+O"),
      item("file.saveSql", "Save", noTab || definition || s.fileBusy, "Ctrl+S"),
      item("file.saveSqlAs", "Save As…", noTab || definition || s.fileBusy, "Ctrl+Shift+S"),
      item("file.closeTab", "Close Tab", noTab || activeRuns, "Ctrl+W"),
      separator("file-separator"),
      item("tools.dataSources", "Data Sources…", s.busy),
    ],
  };
}

function editGroup(s: MenuWindowState): MenuGroup {
  const noTab = s.active === null;
  return {
    label: "Edit",
    entries: [
      item("app.preferences", "Preferences…", false, "Ctrl+,"),
      item("edit.undo", "Undo", noTab, "Ctrl+Z"),
      item("edit.redo", "Redo", noTab, "Ctrl+Shift+Z"),
      item("edit.cut", "Cut", noTab, "Ctrl+X"),
      item("edit.copy", "Copy", noTab, "Ctrl+C"),
      item("edit.paste", "Paste", noTab, "Ctrl+V"),
      item("edit.selectAll", "Select All", noTab, "Ctrl+A"),
      separator("edit-separator"),
      item("edit.find", "Find…", noTab, "Ctrl+F"),
      item("edit.replace", "Replace…", noTab, "Ctrl+Alt+F"),
      item("code.format", "Reformat Code", noTab, "Ctrl+Alt+L"),
      item("code.toggleComment", "Comment with Line Comment", noTab, "Ctrl+/"),
      item("code.complete", "Code Completion", noTab, "Ctrl+Space"),
      item("code.completeSmart", "Type-Matching Completion", noTab, "Ctrl+Shift+Space"),
      item("code.completionSettings", "SQL Completion Settings…"),
      item("code.documentation", "Quick Documentation", noTab, "F1"),
      foldingMenu(noTab),
    ],
  };
}

function viewGroup(s: MenuWindowState): MenuGroup {
  return {
    label: "View",
    entries: [
      {
        id: "tool-windows",
        label: "Tool Windows",
        children: [
          check("view.database", "Database Explorer", s.sidebarVisible && s.sidebar === "database"),
          check("view.history", "Query History", s.sidebarVisible && s.sidebar === "history"),
          ...TOOL_WINDOWS.flatMap((tool) => [
            check(tool.command, tool.menuLabel, s.rightPanel === tool.id),
            // The assistant's settings sit under its chat.
            ...(tool.id === "ai" ? [item("ai.settings", "AI Settings…")] : []),
          ]),
        ],
      },
      check("view.toggleExplorer", "Database Tool Window", s.sidebarVisible),
      check("view.toggleResults", "Services", s.resultsVisible),
      check("view.maximizeEditor", "Maximize Editor", s.maximized, "Ctrl+Shift+F12"),
      check("view.toggleTheme", "Dark Theme", s.theme === "dark"),
      {
        id: "font-size",
        label: "Editor Font Size",
        children: [
          item("view.editorZoomIn", "Increase Font Size"),
          item("view.editorZoomOut", "Decrease Font Size"),
          item("view.editorZoomReset", "Reset Font Size"),
        ],
      },
    ],
  };
}

function navigateGroup(s: MenuWindowState): MenuGroup {
  const noTab = s.active === null;
  return {
    label: "Navigate",
    entries: [
      item("navigate.declaration", "Go to Declaration", noTab, "Ctrl+B"),
      item("navigate.selectInDatabase", "Select in Database Explorer", noTab, "Alt+Shift+B"),
      item("navigate.findUsages", "Find Usages", noTab, "Alt+F7"),
      item("navigate.back", "Back", !s.canGoBack, "Ctrl+["),
      item("navigate.forward", "Forward", !s.canGoForward, "Ctrl+]"),
      item("navigate.gotoLine", "Line:Column…", noTab, "Ctrl+L"),
      item("navigate.findAction", "Find Action…", false, "Ctrl+Shift+A"),
      item("navigate.focusEditor", "Jump to Query Console", noTab),
      item("navigate.focusExplorer", "Jump to Database Explorer"),
      item("navigate.nextTab", "Next Editor Tab"),
      item("navigate.previousTab", "Previous Editor Tab"),
    ],
  };
}

function runGroup(s: MenuWindowState): MenuGroup {
  const noTab = s.active === null;
  const definition = Boolean(s.active?.definition);
  const blank = !s.active || s.active.sql.trim() === "";
  const noSource = !s.selectedSourceId && !s.profileId;
  const drafts = s.hasGridDrafts || s.transactionPending;
  return {
    label: "Run",
    entries: [
      item("query.assistant", "Build Query with Local AI…", s.projectBusy),
      item("query.explain", "Explain SQL with Local AI…", s.projectBusy || noTab || blank),
      item("query.modify", "Modify SQL with Local AI…", s.projectBusy || noTab || blank || definition),
      item("query.fix", "Fix SQL Error with Local AI…", s.projectBusy || noTab || !s.active?.error || definition),
      item("run.statement", "Execute", s.busy || noTab || definition, "Ctrl+Enter"),
      item("run.all", "Execute All", s.busy || noTab || definition, "Ctrl+Shift+Enter"),
      item("run.explain", "Explain Plan", s.busy || noTab || definition),
      item("run.analyze", "Analyze Query…", s.busy || noTab || definition || !s.selectedSourceId),
      item("run.cancel", "Stop", !s.running && !s.gridBusy && !s.pageBusy),
      item("grid.submit", "Submit Grid Changes", !s.connection || s.busy || !s.hasGridDrafts),
      item("grid.commit", "Submit and Commit", !s.connection || s.busy || !drafts || s.transaction?.state === "failed"),
      item("grid.rollback", "Roll Back", !s.connection || s.busy || !drafts),
      separator("run-separator"),
      item("tools.refreshSchema", "Refresh Database", s.busy || (noSource && !s.connection)),
      item("tools.disconnect", "Deactivate Data Source", !s.connection || s.busy),
    ],
  };
}

function windowGroup(s: MenuWindowState): MenuGroup {
  const noTab = s.active === null;
  const activeRuns = s.active !== null && s.running === s.active.id;
  const index = s.active ? s.tabs.findIndex((tab) => tab.id === s.active!.id) : -1;
  return {
    label: "Window",
    entries: [
      {
        id: "editor-tabs",
        label: "Editor Tabs",
        children: [
          item("file.closeTab", "Close", noTab || activeRuns, "Ctrl+F4"),
          item("file.closeOtherTabs", "Close Other Tabs", s.tabs.length < 2),
          item("file.closeAllTabs", "Close All Tabs", s.tabs.length === 0),
          item("file.closeUnpinnedTabs", "Close All but Pinned", s.tabs.every((tab) => tab.pinned)),
          item("file.closeUnmodifiedTabs", "Close Unmodified Tabs", !s.tabs.some((tab) => tab.sql === tab.savedSql)),
          item("file.closeTabsLeft", "Close Tabs to the Left", noTab || index <= 0),
          item("file.closeTabsRight", "Close Tabs to the Right", noTab || index === s.tabs.length - 1),
          { id: "file.pinTab", label: "Pin Active Tab", checked: Boolean(s.active?.pinned), disabled: noTab },
          item("file.reopenTab", "Reopen Closed Tab", !s.hasClosedTabs, "Ctrl+Shift+T"),
        ],
      },
      item("navigate.nextTab", "Next Tab"),
      item("navigate.previousTab", "Previous Tab"),
      ...s.tabs.map((tab) => check(`tab:${tab.id}`, `${tab.name}.sql`, tab.id === s.active?.id)),
    ],
  };
}

function helpGroup(): MenuGroup {
  return {
    label: "Help",
    entries: [
      item("help.checkUpdates", "Check for Updates…"),
      item("help.shortcuts", "Keyboard Shortcuts"),
      item("help.documentation", "Getting Started"),
      item("help.diagnostics", "Support Diagnostics…"),
      item("help.about", "About Sorvel"),
    ],
  };
}

/** The seven groups of the in-window application menu for one window snapshot. */
export function applicationMenuGroups(state: MenuWindowState): MenuGroup[] {
  return [
    fileGroup(state),
    editGroup(state),
    viewGroup(state),
    navigateGroup(state),
    runGroup(state),
    windowGroup(state),
    helpGroup(),
  ];
}
