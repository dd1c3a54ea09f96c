import { useRef } from "react";
import type { MenuGroup } from "../ui/menuEntry";
import { applicationMenuGroups, type MenuWindowState } from "./menuModel";
import type { ProjectScope } from "./useProjectScope";
import type { WindowState } from "./windowState";

/** The window state the application menu is rebuilt from on every change. */
export function menuSnapshot(workspace: WindowState, projectScope: ProjectScope, busy: boolean): MenuWindowState {
  const { editor, sessions, sources, results, layout, preferences } = workspace;
  return {
    active: editor.active,
    tabs: editor.tabs,
    projectList: projectScope.workspace?.projects ?? [],
    currentProjectId: projectScope.workspace?.activeProjectId ?? null,
    projectBusy: projectScope.projectBusy,
    busy,
    ddlExportBusy: projectScope.ddlExportBusy,
    activityBusy: workspace.jobs.activity.hasActive(),
    selectedSourceId: sources.selectedSourceId,
    profileId: sessions.profileId,
    hasGridDrafts: projectScope.hasGridDrafts,
    transactionPending: projectScope.transactionPending,
    readOnly: sources.profiles.some((source) => source.id === (sources.selectedSourceId ?? sessions.profileId) && source.config.readOnly === true),
    sourceCount: sources.profiles.length,
    connection: sessions.connection,
    running: sessions.running,
    gridBusy: results.gridBusy,
    pageBusy: results.pageBusy,
    transaction: sessions.transaction,
    fileBusy: editor.fileBusy,
    sidebarVisible: layout.showSidebar,
    sidebar: layout.sidebar,
    rightPanel: layout.rightPanel,
    resultsVisible: layout.resultsVisible,
    maximized: layout.layout.maximized,
    theme: preferences.theme,
    canGoBack: projectScope.navigation.state.history.back.length > 0,
    canGoForward: projectScope.navigation.state.history.forward.length > 0,
    hasClosedTabs: editor.closedTabs.length > 0,
  };
}

/**
 * What the menu model reads of the tabs, as one value: a typed key changes it only when it empties or fills the query,
 * or makes a tab modified or unmodified.
 */
export function menuTabsKey(active: MenuWindowState["active"], tabs: MenuWindowState["tabs"]): string {
  return JSON.stringify([
    active === null
      ? null
      : [active.id, active.sql.trim() === "", Boolean(active.definition), Boolean(active.pinned), Boolean(active.error)],
    tabs.map((tab) => [tab.id, tab.name, Boolean(tab.pinned), tab.sql === tab.savedSql]),
  ]);
}

/** The application menu, rebuilt when something it reads has changed rather than on every key typed. */
export function useMenuGroups(snapshot: MenuWindowState): readonly MenuGroup[] {
  const last = useRef<{ inputs: Record<string, unknown>; groups: readonly MenuGroup[] } | null>(null);
  const inputs: Record<string, unknown> = { ...snapshot, active: null, tabs: menuTabsKey(snapshot.active, snapshot.tabs) };
  const previous = last.current;
  if (previous && Object.keys(inputs).every((key) => Object.is(previous.inputs[key], inputs[key]))) return previous.groups;
  const groups = applicationMenuGroups(snapshot);
  last.current = { inputs, groups };
  return groups;
}
