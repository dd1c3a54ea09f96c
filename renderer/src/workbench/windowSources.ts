// The data-source flows' view of one window, built from its state groups and its project scope on every render.

import type { AppContext } from "./appContext";
import type { WindowState } from "./windowState";
import type { ProjectScope } from "./useProjectScope";
import { createConsoleResults } from "../dataSources/consoleResults";
import type { SourcesWindow } from "../dataSources/sourcesWindow";

/** `app` is the window's latest application context: the assistant controller is made after the data-source flows. */
export function windowSources(workspace: WindowState, projectScope: ProjectScope, app: { readonly current: AppContext | null }): SourcesWindow {
  const { editor, sessions, sources, results, projects, dialogs } = workspace;
  const resultsOfConsoles = createConsoleResults({
    tabs: () => editor.tabsRef.current,
    publishTabs: editor.publishTabs,
    activeTabId: () => editor.currentId.current ?? editor.tabsRef.current[0]?.id ?? null,
    generation: () => projects.projectGeneration.current,
    select: (tabId, selection) => {
      results.setResultSelections((current) => ({ ...current, [tabId]: selection }));
      results.setServiceOutput(selection.output);
      results.setStatementIndex(selection.index);
    },
    dropGridSessions: () => results.bumpGridRevision(),
    gridOperationRunning: () => results.gridBusy || results.pageBusy,
  });
  return {
    generation: () => projects.projectGeneration.current,
    ready: () => projectScope.ready,
    closing: () => projects.closingRef.current,
    projectOperation: () => projectScope.switching,
    sources,
    activeSession: () => sessions.databaseSession,
    sessions: () => [...sessions.databaseSessions.sessions.values()],
    activeTab: () => editor.active,
    bindActiveTab: (sourceId, schemaName) => {
      const id = editor.active?.id;
      if (!id) return;
      editor.publishTabs((tabs) => tabs.map((tab) => (tab.id === id ? { ...tab, dataSourceId: sourceId, schemaName } : tab)));
    },
    clearTabSources: (sourceId) =>
      editor.publishTabs((tabs) => tabs.map((tab) => (tab.dataSourceId === sourceId ? { ...tab, dataSourceId: null, schemaName: null } : tab))),
    finishExecutionOperation: (session) => {
      session.executionOperation.current = false;
      session.changed();
      sessions.setSessionCleanupRevision((value) => value + 1);
    },
    setStatusError: dialogs.setStatusError,
    credentials: sources.credentials,
    saveProfiles: (profiles) => projectScope.projects.saveProfiles(profiles),
    results: resultsOfConsoles,
    closeGettingStarted: () => dialogs.setGettingStartedOpen(false),
    waiting: {
      retryCatalog: (kind, sourceId, config) => {
        const navigation = projectScope.navigation.controller;
        const request = navigation.getState().pendingCatalogRequest;
        if (!request || request.kind !== kind || request.owner.sourceId !== sourceId) return null;
        // Went through when nothing waits any more; a failure the user must fix again keeps it waiting.
        return navigation.retryCatalog(request, config).then(() => navigation.getState().pendingCatalogRequest === null);
      },
      connectAssistant: async (config) => {
        const assistant = app.current?.sqlAssistant;
        return assistant ? (await assistant.connectAssistantSource(config)).ok : false;
      },
    },
    openSourceDialog: dialogs.openSourceDialog,
    closeSourceDialog: dialogs.closeSourceDialog,
  };
}
