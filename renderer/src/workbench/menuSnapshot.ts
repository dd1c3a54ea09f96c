import type { MenuWindowState } from "../commands/menuModel";
import type { ProjectScope } from "../workspace/useProjectScope";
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
