import type { MenuWindowState } from "../commands/menuModel";
import type { WindowState } from "./windowState";

/** The window state the application menu is rebuilt from on every change. */
export function menuSnapshot(workspace: WindowState, busy: boolean): MenuWindowState {
  const { editor, sessions, sources, results, projects, layout, preferences } = workspace;
  return {
    active: editor.active,
    tabs: editor.tabs,
    projectList: projects.list,
    currentProjectId: projects.currentProjectId,
    projectBusy: projects.busy,
    busy,
    ddlExportBusy: false,
    activityBusy: workspace.jobs.activity.hasActive(),
    selectedSourceId: sources.selectedSourceId,
    profileId: sessions.profileId,
    hasGridDrafts: false,
    transactionPending: false,
    readOnly: false,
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
    canGoBack: false,
    canGoForward: false,
    hasClosedTabs: editor.closedTabs.length > 0,
  };
}
