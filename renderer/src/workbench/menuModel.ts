import { separator, type MenuEntry, type MenuGroup } from "../ui/menuEntry";
import { commandLabel, commandShortcut, type CommandId } from "../ui/commands";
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

/** A command's entry: its label and key from the command table, at its first place or under Window. */
function item(id: CommandId, disabled = false, place: "first" | "window" = "first"): MenuEntry {
  const shortcut = commandShortcut(id, place);
  const label = commandLabel(id, place);
  return shortcut === undefined ? { id, label, disabled } : { id, label, disabled, shortcut };
}

function check(id: CommandId, checked: boolean, disabled?: boolean): MenuEntry {
  const shortcut = commandShortcut(id);
  const entry: MenuEntry = { id, label: commandLabel(id), checked };
  if (disabled !== undefined) entry.disabled = disabled;
  return shortcut === undefined ? entry : { ...entry, shortcut };
}

function fileGroup(s: MenuWindowState): MenuGroup {
  const noTab = s.active === null;
  const definition = Boolean(s.active?.definition);
  const noSource = !s.selectedSourceId && !s.profileId;
  const activeRuns = s.active !== null && s.running === s.active.id;
  return {
    label: "File",
    entries: [
      item("file.newProject", s.projectBusy),
      item("file.openProject", s.projectBusy),
      item("file.openProjectWindow", s.projectBusy),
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
      item("file.renameProject", s.projectBusy),
      item("file.removeProject", s.projectBusy || s.projectList.length < 2),
      separator("project-separator"),
      {
        id: "new",
        label: "New",
        children: [
          item("file.newQuery"),
          item("file.newSession"),
          item("file.newSql"),
          item("schema.newTable"),
          item("schema.newView"),
          item("schema.newSchema"),
          item("file.newConnection", s.busy),
        ],
      },
      item("file.importProject", s.projectBusy),
      item("file.exportProject", s.projectBusy),
      item("file.backupDatabase", s.ddlExportBusy || noSource),
      item("file.restoreDatabase", s.ddlExportBusy || s.activityBusy || s.hasGridDrafts || s.transactionPending || s.readOnly || noSource),
      item("tools.tableDesigner", s.ddlExportBusy || noSource),
      item("tools.compareSchemas", s.ddlExportBusy || s.sourceCount === 0),
      item("tools.serverActivity", s.ddlExportBusy || noSource),
      item("file.exportDdl", s.ddlExportBusy || noSource),
      item("file.openSql"),
      item("file.saveSql", noTab || definition || s.fileBusy),
      item("file.saveSqlAs", noTab || definition || s.fileBusy),
      item("file.closeTab", noTab || activeRuns),
      separator("file-separator"),
      item("tools.dataSources", s.busy),
    ],
  };
}

function editGroup(s: MenuWindowState): MenuGroup {
  const noTab = s.active === null;
  return {
    label: "Edit",
    entries: [
      item("app.preferences"),
      item("edit.undo", noTab),
      item("edit.redo", noTab),
      item("edit.cut", noTab),
      item("edit.copy", noTab),
      item("edit.paste", noTab),
      item("edit.selectAll", noTab),
      separator("edit-separator"),
      item("edit.find", noTab),
      item("edit.replace", noTab),
      item("code.format", noTab),
      item("code.toggleComment", noTab),
      item("code.complete", noTab),
      item("code.completeSmart", noTab),
      item("code.completionSettings"),
      item("code.documentation", noTab),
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
          check("view.database", s.sidebarVisible && s.sidebar === "database"),
          check("view.history", s.sidebarVisible && s.sidebar === "history"),
          ...TOOL_WINDOWS.flatMap((tool) => [
            check(tool.command, s.rightPanel === tool.id),
            // The assistant's settings sit under its chat.
            ...(tool.id === "ai" ? [item("ai.settings")] : []),
          ]),
        ],
      },
      check("view.toggleExplorer", s.sidebarVisible),
      check("view.toggleResults", s.resultsVisible),
      check("view.maximizeEditor", s.maximized),
      check("view.toggleTheme", s.theme === "dark"),
      {
        id: "font-size",
        label: "Editor Font Size",
        children: [
          item("view.editorZoomIn"),
          item("view.editorZoomOut"),
          item("view.editorZoomReset"),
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
      item("navigate.declaration", noTab),
      item("navigate.selectInDatabase", noTab),
      item("navigate.findUsages", noTab),
      item("navigate.back", !s.canGoBack),
      item("navigate.forward", !s.canGoForward),
      item("navigate.gotoLine", noTab),
      item("navigate.findAction"),
      item("navigate.focusEditor", noTab),
      item("navigate.focusExplorer"),
      item("navigate.nextTab"),
      item("navigate.previousTab"),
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
      item("query.assistant", s.projectBusy),
      item("query.explain", s.projectBusy || noTab || blank),
      item("query.modify", s.projectBusy || noTab || blank || definition),
      item("query.fix", s.projectBusy || noTab || !s.active?.error || definition),
      item("run.statement", s.busy || noTab || definition),
      item("run.all", s.busy || noTab || definition),
      item("run.explain", s.busy || noTab || definition),
      item("run.analyze", s.busy || noTab || definition || !s.selectedSourceId),
      item("run.cancel", !s.running && !s.gridBusy && !s.pageBusy),
      item("grid.submit", !s.connection || s.busy || !s.hasGridDrafts),
      item("grid.commit", !s.connection || s.busy || !drafts || s.transaction?.state === "failed"),
      item("grid.rollback", !s.connection || s.busy || !drafts),
      separator("run-separator"),
      item("tools.refreshSchema", s.busy || (noSource && !s.connection)),
      item("tools.disconnect", !s.connection || s.busy),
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
          item("file.closeTab", noTab || activeRuns, "window"),
          item("file.closeOtherTabs", s.tabs.length < 2),
          item("file.closeAllTabs", s.tabs.length === 0),
          item("file.closeUnpinnedTabs", s.tabs.every((tab) => tab.pinned)),
          item("file.closeUnmodifiedTabs", !s.tabs.some((tab) => tab.sql === tab.savedSql)),
          item("file.closeTabsLeft", noTab || index <= 0),
          item("file.closeTabsRight", noTab || index === s.tabs.length - 1),
          check("file.pinTab", Boolean(s.active?.pinned), noTab),
          item("file.reopenTab", !s.hasClosedTabs),
        ],
      },
      item("navigate.nextTab", false, "window"),
      item("navigate.previousTab", false, "window"),
      ...s.tabs.map((tab) => ({ id: `tab:${tab.id}`, label: `${tab.name}.sql`, checked: tab.id === s.active?.id })),
    ],
  };
}

function helpGroup(): MenuGroup {
  return {
    label: "Help",
    entries: [
      item("help.checkUpdates"),
      item("help.shortcuts"),
      item("help.documentation"),
      item("help.diagnostics"),
      item("help.about"),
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
