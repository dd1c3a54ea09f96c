// The window's controllers, made in a fixed order and bound to the latest render's state: result set, query execution,
// query actions and editor tabs (the data-source flows are made before them and handed in).
import { useEffect, useRef } from "react";
import { sourceIdentityKey } from "../records/connectionTarget";
import type { DataSources } from "../dataSources/dataSourcesController";
import type { ImportedSource } from "../records/sourceRecords";
import { createEditorTabs, type EditorTabs, type TabsWindow } from "../editor/editorTabs";
import { pushHistory } from "../execution/executionModel";
import { createQueryExecution, type ExecutionTab, type ExecutionWindow, type QueryExecution } from "../execution/queryExecution";
import { useQueryActions } from "../execution/useQueryActions";
import { connectionTargetKey } from "../records/connectionTarget";
import type { GridDraft } from "../records/drafts";
import { failedRunResults } from "../results/resultTabs";
import { useResultSet, type ResultSetHost } from "../results/useResultSet";
import { markCatalogStale } from "../sql/catalog";
import { type SessionController } from "../sessions/sessionController";
import { tabSessionId } from "../records/tabState";
import { recipeSql, restoreTabResults, updateRecipeSpec, type ResultSelection, type WorkspaceTab } from "../records/tabState";
import type { ProjectScope } from "./useProjectScope";
import { commands, createDatabaseApi, schemaStructure } from "../api/commands";
import { createDatabaseTools, type ToolsWindow } from "../tools/databaseTools";
import type { WindowState } from "./windowState";

function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function useWindowControllers(workspace: WindowState, projectScope: ProjectScope, dataSources: DataSources) {
  const latest = useLatest({ workspace, projectScope });
  const controllers = useRef<{ execution: QueryExecution | null; tabs: EditorTabs | null }>({ execution: null, tabs: null });
  const w = () => latest.current.workspace;
  const scope = () => latest.current.projectScope;
  const activeSession = () => w().sessions.databaseSession;
  const allSessions = () => [...w().sessions.databaseSessions.sessions.values()];
  const profile = (id: string | null | undefined) => (id ? w().sources.latest.current.profiles.find((s) => s.id === id) ?? null : null);
  const activeTab = () => {
    const { editor } = w();
    const tabs = editor.tabsRef.current;
    return tabs.find((tab) => tab.id === editor.currentId.current) ?? tabs[0] ?? null;
  };
  const select = (tabId: string, selection: ResultSelection) => {
    const { results } = w();
    // The same selection again keeps the record, so that it does not redraw the window.
    results.setResultSelections((current) => {
      const was = current[tabId];
      return was && was.output === selection.output && was.index === selection.index ? current : { ...current, [tabId]: selection };
    });
    if (activeTab()?.id === tabId) {
      results.setServiceOutput(selection.output);
      results.setStatementIndex(selection.index);
    }
  };
  const coldTab = (tabId: string, sourceId?: string | null, schemaName?: string | null) => {
    const { editor } = w();
    editor.publishTabs((tabs) =>
      tabs.map((tab) => {
        if (tab.id !== tabId) return tab;
        const bound = sourceId === undefined ? tab : { ...tab, dataSourceId: sourceId, schemaName: schemaName ?? null };
        const { tab: cold, nextSelection } = restoreTabResults(bound, false, w().results.resultSelections[tabId]);
        if (nextSelection) select(tabId, nextSelection);
        return cold;
      }),
    );
  };

  const resultHost: ResultSetHost = {
    // The tab records are one shape; the result set reads them through its own member types.
    tabsRef: w().editor.tabsRef,
    publishTabs: (change) => w().editor.publishTabs(change),
    activeTabId: () => activeTab()?.id ?? null,
    session: activeSession,
    projectGeneration: w().projects.projectGeneration,
    setStatusError: (message) => w().dialogs.setStatusError(message),
    activity: w().jobs.activity,
    origin: (sourceId) => ({
      projectId: scope().workspace?.activeProjectId ?? "default",
      projectName: scope().projectName,
      sourceId,
      sourceName: profile(sourceId)?.config.name ?? null,
    }),
    sourceIdentity: (sourceId) => sourceIdentityKey(w().sources.latest.current.profiles, sourceId),
    catalogRefreshRunning: () => activeSession().refreshing,
    reloadCatalog: (sourceId) => void dataSources.refreshSchema(sourceId),
    advanceGridRevision: () => w().results.bumpGridRevision(),
    updateRecipeSpec: (tab, index, statement) => updateRecipeSpec(tab, index, statement),
    failedRun: (tab, error, sql) => {
      const { members, released } = failedRunResults(tab, sql);
      return { tab: { ...tab, ...members, error, resultSql: sql }, released };
    },
    select: (tabId, index) => select(tabId, index === null ? { output: true, index: 0 } : { output: false, index }),
    pinnedLoadBlocked: () => {
      const session = activeSession();
      return session.running !== null || session.executionOperation.current || w().dialogs.managerOpen || !scope().ready || scope().switching;
    },
    runPinnedRecipe: (tabId, recipe) =>
      void controllers.current.execution?.runExecution({
        tabId,
        sourceId: recipe.sourceId ?? null,
        schemaName: recipe.schemaName ?? null,
        execution: { sql: recipeSql(recipe), offset: 0 },
        recipeId: recipe.id,
      }),
    foregroundExports: w().results.foregroundResultExports,
    setGridWork: (work) => w().results.setGridWork(work),
    showActivityView: () => {
      w().layout.layout.chooseServicesVisibility(true, scope().workspace?.activeProjectId ?? "default");
      w().jobs.setActivityViewRequest((value) => value + 1);
    },
  };
  const resultActions = useResultSet(resultHost);

  const executionWindow: ExecutionWindow = {
    generation: () => w().projects.projectGeneration.current,
    ready: () => scope().ready,
    switching: () => scope().switching,
    closing: () => w().projects.closingRef.current,
    tabs: () => w().editor.tabsRef.current,
    activeTabId: () => activeTab()?.id ?? null,
    publishTabs: (change) => w().editor.publishTabs(change as (tabs: WorkspaceTab[]) => WorkspaceTab[]),
    selectTab: (id) => controllers.current.tabs?.selectTab(id),
    addTab: (sql, sourceId, schemaName, independent) => scope().addTab(sql, sourceId, schemaName, independent) as ExecutionTab | null,
    activeSession,
    session: (id) => w().sessions.databaseSessions.controllerFor(id),
    sessions: allSessions,
    dropSession: (id) => w().sessions.databaseSessions.sessions.delete(id),
    profiles: () => w().sources.latest.current.profiles,
    credentials: w().sources.credentials,
    sources: {
      connect: (config, sourceId) => dataSources.connect(config, sourceId),
      openSourceMenu: () => w().dialogs.setSourceMenu(true),
      openManager: (source: ImportedSource | null, error?: string) => {
        void dataSources.manage(source, Boolean(error)).then(() => {
          if (error) w().sources.update({ connectError: error });
        });
      },
      review: (source, pending) => dataSources.reviewSourceSettings(source, pending),
      promptPassword: (sourceId, text) =>
        w().dialogs.openSourceDialog({ kind: "passwordPrompt", prompt: { sourceId, kind: "connect", table: null, error: text } }),
      setSourceError: (sourceId, text) => w().sources.update((state) => ({ sourceErrors: { ...state.sourceErrors, [sourceId]: text } })),
      markCatalogStale: (sourceId) => {
        const session = activeSession();
        if (session.metadata) session.set("metadata", markCatalogStale(session.metadata));
        const cache = w().sources.latest.current.schemaCache;
        const entry = cache[sourceId];
        if (entry) w().sources.setSchemaCache({ ...cache, [sourceId]: { ...entry, schema: markCatalogStale(entry.schema) } });
      },
      reloadCatalog: (sourceId) => dataSources.refreshSchema(sourceId),
      completePendingRequest: async (config, sourceId) => {
        const pending = w().sources.latest.current.pendingSourceRequest;
        if (!pending) return null;
        if (pending.sourceId !== sourceId) {
          w().sources.update({ pendingSourceRequest: null });
          return null;
        }
        return dataSources.connectFromManager(config, sourceId);
      },
      dropPendingRequest: () => {
        w().sources.update({ pendingSourceRequest: null });
        const navigation = scope().navigation.controller;
        if (navigation.getState().pendingCatalogRequest) navigation.cancelCatalogRequest();
      },
    },
    results: {
      gridOperation: resultActions.gridOperation,
      syncTransaction: resultActions.syncTransaction,
      applyTransaction: resultActions.applyTransaction,
      // The execution controller reads tabs through its own narrower record; these are the window's tabs.
      gridResultIds: (tabs, replacing, sessionId) => resultActions.gridResultIds(tabs as readonly WorkspaceTab[], replacing, sessionId),
      releaseReplacedResults: (tab, kept) => resultActions.releaseReplacedResults(tab as WorkspaceTab, kept),
      queryFailed: resultActions.queryFailed,
      refreshGridTabs: (tabs) => resultActions.refreshGridTabs(tabs as WorkspaceTab[]),
      restorePinnedResult: resultActions.restorePinnedResult,
    },
    showResult: (tabId, index, output) => select(tabId, { output, index }),
    showServices: () => w().layout.layout.chooseServicesVisibility(true, scope().workspace?.activeProjectId ?? "default"),
    coldTab,
    defaultPageSize: () => w().preferences.preferences.defaultPageSize,
    pushHistory: (sql, durationMs) => w().editor.setHistory((history) => pushHistory(history, sql, durationMs, new Date())),
    setStatusError: (message) => w().dialogs.setStatusError(message),
    editor: () => w().editor.editor.current,
    pendingExecution: w().sessions.pendingExecution as ExecutionWindow["pendingExecution"],
    pendingSessionExecution: w().sessions.sessionExecution as ExecutionWindow["pendingSessionExecution"],
    finishExecutionOperation: (session) => {
      session.executionOperation.current = false;
      session.changed();
      w().sessions.setSessionCleanupRevision((value) => value + 1);
    },
    aiSessionCleanup: w().assistant.aiSessionCleanup,
    retiringSessions: w().sessions.retiringSessions.current,
  };
  const executionRef = useLatest(executionWindow);
  const [queryExecution] = useStateOnce(() => createQueryExecution(() => executionRef.current));
  controllers.current.execution = queryExecution;

  const queryActions = useQueryActions({
    dialog: { value: workspace.dialogs.modal, open: workspace.dialogs.open, close: workspace.dialogs.close },
    activeTab,
    editor: () => w().editor.editor.current,
    behaviour: () => w().preferences.preferences.executionBehavior,
    canRun: () => scope().queryActionsAllowed,
    generation: () => w().projects.projectGeneration.current,
    source: (id) => {
      const source = profile(id);
      return source ? { name: source.config.name, identity: connectionTargetKey(source.config) } : null;
    },
    tabExists: (id) => w().editor.tabsRef.current.some((tab) => tab.id === id),
    setStatusError: (message) => w().dialogs.setStatusError(message),
    runExecution: (request) => void queryExecution.runExecution(request),
    openPlanTab: queryExecution.openPlanTab,
  });

  const tabsWindow: TabsWindow = {
    generation: () => w().projects.projectGeneration.current,
    tabs: () => w().editor.tabsRef.current,
    replaceTabs: (tabs) => w().editor.replaceTabs(tabs),
    publishTabs: (change) => w().editor.publishTabs(change),
    activeTabId: () => activeTab()?.id ?? null,
    setActiveId: (id) => w().editor.setActiveId(id),
    closedTabs: () => w().editor.closedTabsRef.current,
    publishClosedTabs: (tabs) => w().editor.publishClosedTabs(tabs),
    closingMark: w().editor.pendingClose,
    sessions: allSessions,
    activeSession,
    dropSession: (id) => w().sessions.databaseSessions.sessions.delete(id),
    tabRunning: (tab) => w().sessions.tabRunning(tab),
    tabHasDrafts: (tab) => {
      const session = allSessions().find((s) => s.id === tabSessionId(tab));
      const drafts = session?.drafts.current as Map<string, GridDraft> | undefined;
      return Boolean(drafts && (tab.result?.statements ?? []).some((st) => st.edit && drafts.has(st.edit.token)));
    },
    gridOperationRunning: () => resultActions.gridOperation.current !== null,
    releaseGridResults: (session: SessionController, ids) => {
      if (session === activeSession()) resultActions.releaseGridResults([...ids]);
      else ids.forEach((id) => session.releases.current.add(id));
    },
    coldTab: (tab) => coldTab(tab.id),
    selection: (tabId) => w().results.resultSelectionsRef.current[tabId] ?? null,
    setSelection: (tabId, selection) => w().results.setResultSelections((current) => ({ ...current, [tabId]: selection })),
    applySelection: (tabId, selection) => select(tabId, selection),
    prompt: () => w().editor.unsavedTabRef.current,
    setPrompt: (prompt) => w().editor.setUnsavedTab(prompt),
    fileBusy: w().editor.fileBusyRef,
    setFileBusy: (busy) => w().editor.setFileBusy(busy),
    setStatusError: (message) => w().dialogs.setStatusError(message),
    foregroundExport: () => resultActions.foregroundExports.current.size > 0,
    keyboardTab: w().editor.keyboardQueryTab,
    clearEditorSelection: () => scope().navigation.controller.clearEditorSelection(),
    clearTabChoice: () => {
      w().sessions.sessionExecution.current = null;
      w().dialogs.setSourceMenu(false);
      w().dialogs.setResultMenu(null);
    },
    projectLocked: () => scope().projects.locked || scope().switching || !scope().ready,
    profiles: () => w().sources.latest.current.profiles,
    openRename: (tabId, index, current) => w().dialogs.setRenameDialog({ kind: "result", id: tabId, index, current }),
  };
  const tabsRef = useLatest(tabsWindow);
  const [editorTabs] = useStateOnce(() => createEditorTabs(() => tabsRef.current));
  controllers.current.tabs = editorTabs;

  const toolsWindow: ToolsWindow = {
    generation: () => w().projects.projectGeneration.current,
    toolBusy: () => scope().ddlExportBusy,
    profiles: () => w().sources.latest.current.profiles,
    defaultSchema: (sourceId) => {
      const tab = activeTab();
      if (tab?.schemaName && tab.dataSourceId === sourceId) return tab.schemaName;
      const cached = w().sources.latest.current.schemaCache[sourceId]?.schema as { searchPath?: string[] } | undefined;
      return cached?.searchPath?.[0] ?? null;
    },
    sessions: allSessions,
    activeSession,
    activity: w().jobs.activity,
    origin: (sourceId) => resultHost.origin(sourceId),
    credentials: w().sources.credentials,
    requests: () => w().tools.requests.current,
    setRequests: (change) => w().tools.setRequests(change),
    setStatusError: (message) => w().dialogs.setStatusError(message),
    leaveMaximized: () => {
      if (w().layout.layout.maximized) w().layout.layout.toggleMaximized();
    },
    showServerActivity: () => {
      w().layout.layout.chooseServicesVisibility(true, scope().workspace?.activeProjectId ?? "default");
      w().results.setShowMonitor(true);
    },
    showResults: () => w().results.setShowMonitor(false),
    focusEditor: () => w().editor.editor.current?.focus(),
    addTab: (sql, sourceId, schemaName) => void scope().addTab(sql, sourceId, schemaName, true),
    syncTransaction: async () => (await resultActions.syncTransaction()).ok,
    disconnectActive: () => dataSources.disconnect(),
    dropCatalog: (sourceId) => {
      const cache = w().sources.latest.current.schemaCache;
      if (!(sourceId in cache)) return;
      const { [sourceId]: _dropped, ...rest } = cache;
      w().sources.setSchemaCache(rest);
    },
    commands: {
      exportDdl: (config, options) => commands.exportDdl(config, options),
      backupDatabase: (requestId, config, options) => commands.backupDatabase(requestId, config, options),
      restoreDatabase: (sessionId, requestId, config, options) => createDatabaseApi(sessionId).restoreDatabase(requestId, config, options),
      cancelDatabaseTool: (requestId) => commands.cancelDatabaseTool(requestId),
      schemaStructure: (config, schema) => schemaStructure(config, schema),
    },
  };
  const toolsRef = useLatest(toolsWindow);
  const [databaseTools] = useStateOnce(() => createDatabaseTools(() => toolsRef.current));

  // The navigation controller is made before the editor and the data-source flows; its late parts are theirs.
  projectScope.navigation.bindings.current = {
    editorSelection: () => w().editor.editor.current?.location() ?? { from: 0, to: 0 },
    symbolsAtCaret: () => w().editor.editor.current?.symbols() ?? [],
    dropEditorState: (tabId) => void w().editor.editorStates.delete(tabId),
    // The jump the navigation asks for next is set after the tab is in front: the selection is kept.
    selectTab: (tabId) => editorTabs.selectTab(tabId, true),
    reviewSourceSettings: (source, pending) => dataSources.reviewSourceSettings(source, pending),
    navigationFailure: (error, source, kind) => dataSources.navigationFailure(error, source, kind),
  };

  // A request that waited for its tab's console session runs once nothing blocks it; unused sessions retire.
  const { sessions } = workspace;
  useEffect(() => {
    queryExecution.runPendingSessionExecution();
  });
  useEffect(() => {
    void queryExecution.retireSessions(() => {
      const session = activeSession();
      return (
        w().editor.pendingClose.current || session.executionOperation.current || session.running !== null || session.connecting ||
        session.refreshing || resultActions.gridOperation.current !== null || w().sessions.sessionExecution.current !== null ||
        scope().switching
      );
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessions.sessionCleanupRevision, workspace.editor.tabs]);

  return { resultActions, queryExecution, queryActions, editorTabs, databaseTools };
}

function useStateOnce<T>(make: () => T): [T] {
  const ref = useRef<T | null>(null);
  ref.current ??= make();
  return [ref.current];
}

export type WindowControllers = ReturnType<typeof useWindowControllers>;
