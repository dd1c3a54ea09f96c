import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MutableRefObject } from "react";
import { useCompletionLearningClient } from "../editor/useCompletionLearning";
import { commands } from "../bridge/commands";
import { useSourcesGroup } from "../dataSources/sourcesGroup";
import { recoverableEdits, type GridDraft } from "../results/drafts";
import { useSessionsGroup } from "../sessions/sessionsGroup";
import { ActivityRegistry } from "../jobs/activityRegistry";
import { DEFAULT_QUERY_SQL, isFirstTimeUser } from "../preferences/firstRun";
import { MAX_EDITOR_FONT_SIZE, MIN_EDITOR_FONT_SIZE, type Theme } from "../preferences/preferences";
import { defaultStorage } from "../preferences/storage";
import { usePreferences } from "../preferences/usePreferences";
import { CredentialCache } from "../workspace/credentialCache";
import type { ProjectHistoryEntry } from "../workspace/records";
import { activeTabView, projectSnapshot, type ResultSelection, type WorkspaceTab } from "../workspace/tabState";
import type { RenameKind } from "../dialogs/RenameDialog";
import type { GridViewState } from "../results/grid/gridTypes";
import type { PlanModel } from "../sql/plan";
import type { UnsavedPrompt } from "../editor/editorTabs";
import type { EditorStateCache, SqlEditorHandle } from "../editor/SqlEditor";
import { useToolsGroup } from "../tools/toolsGroup";
import { useWorkbenchLayout } from "./useWorkbenchLayout";

export type { WorkspaceTab } from "../workspace/tabState";

export interface ContentFocus {
  element: HTMLElement;
  fallback: HTMLElement | null;
}

export interface Cursor {
  line: number;
  column: number;
  selected: boolean;
}

export const INITIAL_TAB: WorkspaceTab = Object.freeze({
  id: "default-query",
  name: "Query 1",
  sql: DEFAULT_QUERY_SQL,
  savedSql: DEFAULT_QUERY_SQL,
});

export type ProjectDialog = "new" | "rename" | "remove" | "open" | "manage";

/** The rename dialog of a console tab, a result tab or a data source. */
export interface RenameRequest {
  kind: RenameKind;
  id: string;
  index?: number;
  current: string;
}

function useRefState<T>(initial: T): [T, (value: T) => void, MutableRefObject<T>] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, set, ref];
}

const OUTSIDE_CONTENT = '[role="menu"], [role="menubar"], [role="dialog"], [role="alertdialog"], .action-menu, .find-action-button';

function useEditorGroup(forgetSelections: (keep: ReadonlySet<string>) => void) {
  const [tabs, replaceTabsState, tabsRef] = useRefState<WorkspaceTab[]>([INITIAL_TAB]);
  const [activeId, setActiveIdState, currentId] = useRefState<string | null>(null);
  const [history, setHistory] = useState<ProjectHistoryEntry[]>([]);
  const [cursor, setCursor] = useState<Cursor>({ line: 1, column: 1, selected: false });
  const [closedTabs, publishClosedTabsState, closedTabsRef] = useRefState<WorkspaceTab[]>([]);
  const nextTabNumber = useRef(2);
  const replaceTabs = useCallback(
    (next: WorkspaceTab[]) => {
      replaceTabsState(next);
      forgetSelections(new Set([...next, ...closedTabsRef.current].map((tab) => tab.id)));
    },
    [replaceTabsState, forgetSelections, closedTabsRef],
  );
  const publishTabs = useCallback(
    (change: (tabs: WorkspaceTab[]) => WorkspaceTab[]) => replaceTabsState(change(tabsRef.current)),
    [replaceTabsState, tabsRef],
  );
  const publishClosedTabs = useCallback((next: WorkspaceTab[]) => publishClosedTabsState(next), [publishClosedTabsState]);
  const active = tabs.find((tab) => tab.id === activeId) ?? tabs[0] ?? null;
  const editor = useRef<SqlEditorHandle | null>(null);
  const [editorStates] = useState<EditorStateCache>(() => new Map());
  const [unsavedTab, setUnsavedTab, unsavedTabRef] = useRefState<UnsavedPrompt | null>(null);
  const [fileBusy, setFileBusy, fileBusyRef] = useRefState(false);
  const pendingClose = useRef(false);
  const keyboardQueryTab = useRef<string | null>(null);
  return {
    tabs, tabsRef, replaceTabs, publishTabs, setActiveId: setActiveIdState, active, currentId,
    history, setHistory, cursor, setCursor, closedTabs, closedTabsRef, publishClosedTabs, nextTabNumber,
    editor, editorStates, unsavedTab, setUnsavedTab, unsavedTabRef, fileBusy, setFileBusy, fileBusyRef, pendingClose, keyboardQueryTab,
  };
}

function useDialogsGroup() {
  const [gettingStartedEligibleAtStartup] = useState(() => isFirstTimeUser(defaultStorage()));
  const gettingStartedChecked = useRef(false);
  const [gettingStartedOpen, setGettingStartedOpen] = useState(false);
  const [diagnosticsOpen, setDiagnosticsOpen] = useState(false);
  const [statusError, setStatusError] = useState("");
  const [help, setHelp] = useState(false);
  const [findAction, setFindAction] = useState(false);
  const [about, setAbout] = useState(false);
  const [contextMenu, setContextMenu] = useState<{ kind: string; x: number; y: number } | null>(null);
  const [sourceMenu, setSourceMenu] = useState(false);
  const menuHandler = useRef<((id: string) => void) | null>(null);
  const [gotoPosition, setGotoPosition] = useState<string | null>(null);
  const [renameDialog, setRenameDialog] = useState<RenameRequest | null>(null);
  const [resultMenu, setResultMenu] = useState<{ x: number; y: number; tabId: string; index: number } | null>(null);
  const [tabMenu, setTabMenu] = useState<{ x: number; y: number; tabId: string | null } | null>(null);
  /** The tab whose recovered grid edits are shown. */
  const [recoveryTabId, setRecoveryTabId] = useState<string | null>(null);
  return {
    gettingStartedEligibleAtStartup, gettingStartedChecked, gettingStartedOpen, setGettingStartedOpen,
    diagnosticsOpen, setDiagnosticsOpen, statusError, setStatusError, help, setHelp, findAction, setFindAction,
    about, setAbout, contextMenu, setContextMenu, menuHandler, gotoPosition, setGotoPosition, renameDialog, setRenameDialog,
    resultMenu, setResultMenu, tabMenu, setTabMenu, sourceMenu, setSourceMenu, recoveryTabId, setRecoveryTabId,
  };
}

function usePreferencesGroup() {
  const state = usePreferences();
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  const { preferences, updatePreferences } = state;
  const setTheme = useCallback((theme: Theme) => updatePreferences({ theme }), [updatePreferences]);
  const setEditorFontSize = useCallback(
    (size: number | ((current: number) => number)) => {
      const next = typeof size === "function" ? size(preferences.editorFontSize) : size;
      updatePreferences({ editorFontSize: Math.max(MIN_EDITOR_FONT_SIZE, Math.min(MAX_EDITOR_FONT_SIZE, next)) });
    },
    [preferences.editorFontSize, updatePreferences],
  );
  return {
    ...state, theme: preferences.theme, setTheme, preferencesOpen, setPreferencesOpen,
    editorFontSize: preferences.editorFontSize, setEditorFontSize,
  };
}

function useJobsGroup() {
  const [activity] = useState(() => new ActivityRegistry());
  useSyncExternalStore(activity.subscribe, activity.getSnapshot);
  const [activityViewRequest, setActivityViewRequest] = useState(0);
  return { activity, activityViewRequest, setActivityViewRequest };
}

function useLayoutGroup(queryOpensDock: boolean) {
  const lastContentFocus = useRef<ContentFocus | null>(null);
  const navigationInteraction = useRef(0);
  // A result, an error or a running statement of the active tab opens the dock.
  const layout = useWorkbenchLayout({ queryOpensDock, monitorOpensDock: false });

  useEffect(() => {
    const remember = (event: FocusEvent) => {
      const element = event.target;
      if (!(element instanceof HTMLElement) || element === document.body || element.closest(OUTSIDE_CONTENT)) return;
      lastContentFocus.current = { element, fallback: element.closest<HTMLElement>("td, [role='gridcell']") };
    };
    const interact = () => {
      navigationInteraction.current += 1;
    };
    document.addEventListener("focusin", remember);
    window.addEventListener("pointerdown", interact, true);
    window.addEventListener("keydown", interact, true);
    return () => {
      document.removeEventListener("focusin", remember);
      window.removeEventListener("pointerdown", interact, true);
      window.removeEventListener("keydown", interact, true);
    };
  }, []);

  return {
    nativeMac: false, lastContentFocus, navigationInteraction, layout,
    workbench: layout.workbench, sidebar: layout.sidebar, showSidebar: layout.showSidebar, rightPanel: layout.rightPanel,
    servicesTreeVisible: layout.servicesTreeVisible, resultsVisible: layout.resultsVisible,
    focusPaneControl: layout.focusPaneControl, revealSidebar: layout.revealSidebar, sidebarWidth: layout.sizes.sidebar,
  };
}

function useResultsGroup() {
  const [serviceOutput, setServiceOutput] = useState(true);
  const [statementIndex, setStatementIndex] = useState(0);
  const [resultSelections, setResultSelectionsState, resultSelectionsRef] = useRefState<Record<string, ResultSelection>>({});
  const [gridRevision, setGridRevision] = useState(0);
  const foregroundResultExports = useRef(new Set<string>());
  const [gridSessions] = useState(() => new Map<string, GridViewState>());
  // One saved plan per window, compared in every console until cleared.
  const [planBaseline, setPlanBaseline] = useState<PlanModel | null>(null);
  // Which view the Services dock shows: the console's results or the server activity monitor.
  const [showMonitor, setShowMonitor] = useState(false);
  const setResultSelections = useCallback(
    (change: (current: Record<string, ResultSelection>) => Record<string, ResultSelection>) =>
      setResultSelectionsState(change(resultSelectionsRef.current)),
    [setResultSelectionsState, resultSelectionsRef],
  );
  const forgetSelections = useCallback(
    (keep: ReadonlySet<string>) => {
      const current = resultSelectionsRef.current;
      if (Object.keys(current).every((id) => keep.has(id))) return;
      setResultSelectionsState(Object.fromEntries(Object.entries(current).filter(([id]) => keep.has(id))));
    },
    [setResultSelectionsState, resultSelectionsRef],
  );
  return {
    serviceOutput, setServiceOutput, statementIndex, setStatementIndex, resultSelections, resultSelectionsRef,
    setResultSelections, forgetSelections, gridRevision, bumpGridRevision: () => setGridRevision((value) => value + 1), gridSessions,
    gridBusy: false, pageBusy: false, showMonitor, setShowMonitor, foregroundResultExports, planBaseline, setPlanBaseline,
  };
}

// The sources group with the window's credential cache beside it.
function useSourcesWithCredentials(projectGeneration: MutableRefObject<number>, setStatusError: (message: string) => void) {
  const sources = useSourcesGroup();
  const [loadingCredentials, setLoadingCredentials] = useState(0);
  const [credentials] = useState(
    () =>
      new CredentialCache(commands, {
        profiles: () => sources.latest.current.profiles,
        generation: () => projectGeneration.current,
        report: (message) => {
          sources.update({ connectError: message });
          setStatusError(message);
        },
        changed: () => setLoadingCredentials(credentials.loadingCredentials),
      }),
  );
  return { ...sources, credentials, loadingCredentials };
}

function useProjectsGroup(projectGeneration: MutableRefObject<number>) {
  const [projectsOpen, setProjectsOpen] = useState(false);
  const [projectWindowMode, setProjectWindowMode] = useState(false);
  const [projectDialog, setProjectDialog] = useState<ProjectDialog | null>(null);
  const [projectTransfer, setProjectTransfer] = useState<"import" | "export" | null>(null);
  const [closing, setClosing, closingRef] = useRefState(false);
  return {
    projectsOpen, setProjectsOpen, projectWindowMode, setProjectWindowMode, projectDialog, setProjectDialog,
    projectGeneration, projectTransfer, setProjectTransfer, closing, setClosing, closingRef,
  };
}

/**
 * The eleven state groups of one window. Groups whose controllers come later
 * carry their idle values so that the frame and the dispatcher can read them.
 */
export function useWindowState() {
  const results = useResultsGroup();
  const editor = useEditorGroup(results.forgetSelections);
  const dialogs = useDialogsGroup();
  const preferences = usePreferencesGroup();
  const jobs = useJobsGroup();
  const projectGeneration = useRef(0);
  const sources = useSourcesWithCredentials(projectGeneration, dialogs.setStatusError);
  const projectsGroup = useProjectsGroup(projectGeneration);

  const sessions = useSessionsGroup(editor.active, sources.profiles);
  const active = editor.active;
  const layout = useLayoutGroup(Boolean(active && (active.result || active.error || sessions.tabRunning(active))));
  const databaseSessions = sessions.databaseSessions.sessions;
  const [aiSettingsOpen, setAiSettingsOpen] = useState(false);
  const [aiSessionCleanup] = useState(() => new Map<string, number>());
  const completionLearning = useCompletionLearningClient();
  const [completionSettingsOpen, setCompletionSettingsOpen] = useState(false);
  const assistant = {
    aiSettingsOpen, setAiSettingsOpen, aiChatBusy: false, aiSessionCleanup, completionLearning, completionSettingsOpen,
    setCompletionSettingsOpen,
  };
  const tools = useToolsGroup();

  // The project as it would be saved now, tagged with the project generation it was taken in.
  const snapshot = useMemo(
    () => ({
      generation: projectGeneration.current,
      value: projectSnapshot({
        profiles: sources.profiles, tabs: editor.tabs, active: editor.active, serviceOutput: results.serviceOutput,
        statementIndex: results.statementIndex, resultSelections: results.resultSelections, databaseSessions,
        history: editor.history, sidebarWidth: layout.sidebarWidth, schemaCache: sources.schemaCache,
        recoverEdits: (statement, draft, sql) => recoverableEdits(statement, draft as GridDraft, sql),
      }),
    }),
    // The revisions stand for the drafts and transactions the sessions hold in refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sources.profiles, editor.tabs, editor.active, results.serviceOutput, results.statementIndex, results.resultSelections,
      databaseSessions, editor.history, layout.sidebarWidth, sources.schemaCache, results.gridRevision, sessions.sessionRevision],
  );
  const view = useMemo(
    () =>
      activeTabView({
        profiles: sources.profiles, tabs: editor.tabs, active: editor.active, serviceOutput: results.serviceOutput,
        statementIndex: results.statementIndex, resultSelections: results.resultSelections, databaseSessions,
        history: editor.history, sidebarWidth: layout.sidebarWidth, schemaCache: sources.schemaCache,
        profileId: sessions.profileId, connection: sessions.connection, metadata: sessions.metadata,
        currentSessionConfig: sessions.currentSessionConfig, rightPanel: layout.rightPanel,
      }),
    // The session's connection, target and catalog change together with its revision.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sources.profiles, editor.tabs, editor.active, results.serviceOutput, results.statementIndex, results.resultSelections,
      databaseSessions, editor.history, layout.sidebarWidth, sources.schemaCache, sessions.sessionRevision, layout.rightPanel],
  );

  const projects = { ...projectsGroup, projectSnapshot: snapshot.value, snapshotGeneration: snapshot.generation };
  const sourcesView = {
    ...sources, selectedSourceId: view.selectedSourceId, selectedConnectionConfig: view.selectedConnectionConfig,
    schemaTargetLabel: view.schemaTargetLabel, contextConnectionConfig: view.contextConnectionConfig,
    sourceMetadata: view.sourceMetadata, selectedMetadata: view.selectedMetadata, displayProfileId: view.displayProfileId,
  };
  const resultsView = {
    ...results, visibleResults: view.visibleResults, selectedResult: view.selectedResult, statement: view.statement,
    selectedColdRecipe: view.selectedColdRecipe, outputSelected: view.outputSelected,
  };

  return { editor, sessions, sources: sourcesView, results: resultsView, projects, assistant, jobs, tools, layout, preferences, dialogs };
}

export type WindowState = ReturnType<typeof useWindowState>;
