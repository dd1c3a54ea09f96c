import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MutableRefObject } from "react";
import { useCompletionLearningClient } from "../editor/useCompletionLearning";
import { commands } from "../api/commands";
import { useSourcesGroup } from "../dataSources/sourcesGroup";
import { recoverableEdits, type GridDraft } from "../records/drafts";
import { forgetUnshownGridViews } from "../results/gridViews";
import { useSessionsGroup } from "../sessions/sessionsGroup";
import { ActivityRegistry } from "../jobs/activityRegistry";
import { DEFAULT_QUERY_SQL, isFirstTimeUser } from "../preferences/firstRun";
import { MAX_EDITOR_FONT_SIZE, MIN_EDITOR_FONT_SIZE, type Theme } from "../preferences/preferences";
import { defaultStorage } from "../preferences/storage";
import { usePreferences } from "../preferences/usePreferences";
import { CredentialCache } from "../workspace/credentialCache";
import type { ProjectHistoryEntry } from "../records/workspaceRecords";
import { activeTabView, projectSnapshot, type ResultSelection, type WorkspaceTab } from "../records/tabState";
import { closedModal, held, openedModal, useSlot, type Modal, type Popup, type ProjectDialog, type RenameRequest, type SourceDialog } from "./modal";
import type { GridViewState } from "../results/grid/gridTypes";
import type { PlanModel } from "../sql/plan";
import type { UnsavedPrompt } from "../editor/editorTabs";
import type { EditorStateCache, SqlEditorHandle } from "../editor/SqlEditor";
import { useToolsGroup } from "../tools/toolsGroup";
import { useWorkbenchLayout } from "./useWorkbenchLayout";

export type { WorkspaceTab } from "../records/tabState";

/** Grid work the result-set controller runs: applying grid changes, or loading a result page. */
export type GridWork = "grid" | "page";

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

export type { ProjectDialog, RenameRequest } from "./modal";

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

function useEditorGroup(forgetSelections: (keep: ReadonlySet<string>) => void, { modal, modalRef, open, close }: DialogsSlot) {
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
  // The unsaved-changes prompt opens in the modal slot; the tab controller reads it at once through the reference.
  const unsavedTab = held(modal, "unsavedChanges")?.prompt ?? null;
  const [unsavedTabRef] = useState(() => ({
    get current(): UnsavedPrompt | null {
      return held(modalRef.current, "unsavedChanges")?.prompt ?? null;
    },
  }));
  const setUnsavedTab = useCallback(
    (prompt: UnsavedPrompt | null) => (prompt ? open({ kind: "unsavedChanges", prompt }) : close("unsavedChanges")),
    [open, close],
  );
  const [fileBusy, setFileBusy, fileBusyRef] = useRefState(false);
  const pendingClose = useRef(false);
  const keyboardQueryTab = useRef<string | null>(null);
  return {
    tabs, tabsRef, replaceTabs, publishTabs, setActiveId: setActiveIdState, active, currentId,
    history, setHistory, cursor, setCursor, closedTabs, closedTabsRef, publishClosedTabs, nextTabNumber,
    editor, editorStates, unsavedTab, setUnsavedTab, unsavedTabRef, fileBusy, setFileBusy, fileBusyRef, pendingClose, keyboardQueryTab,
  };
}

/**
 * The dialogs group: the modal slot and the popup slot, with the window's status line and first-run marks. The named
 * members read and write the slots, so a dialog is open in one place only.
 */
function useDialogsGroup() {
  const [gettingStartedEligibleAtStartup] = useState(() => isFirstTimeUser(defaultStorage()));
  const gettingStartedChecked = useRef(false);
  const [statusError, setStatusError] = useState("");
  const menuHandler = useRef<((id: string) => void) | null>(null);
  const slot = useSlot<Modal>(openedModal, closedModal);
  const popups = useSlot<Popup>();
  const modal = slot.value;
  const popup = popups.value;
  const { open, close } = slot;
  const { open: openPopup, close: closePopup } = popups;
  const toggle = useCallback(
    (kind: "about" | "gettingStarted" | "diagnostics" | "actionFinder" | "preferences" | "aiSettings" | "completionSettings") =>
      (on: boolean) => (on ? open({ kind }) : close(kind)),
    [open, close],
  );
  const setters = useMemo(
    () => ({
      setAbout: toggle("about"),
      setGettingStartedOpen: toggle("gettingStarted"),
      setDiagnosticsOpen: toggle("diagnostics"),
      setFindAction: toggle("actionFinder"),
      setPreferencesOpen: toggle("preferences"),
      setAiSettingsOpen: toggle("aiSettings"),
      setCompletionSettingsOpen: toggle("completionSettings"),
      setGotoPosition: (initial: string | null) => (initial === null ? close("goToLine") : open({ kind: "goToLine", initial })),
      setRenameDialog: (request: RenameRequest | null) => (request ? open({ kind: "rename", request }) : close("rename")),
      setRecoveryTabId: (tabId: string | null) => (tabId ? open({ kind: "recovery", tabId }) : close("recovery")),
      setProjectTransfer: (mode: "import" | "export" | null) => (mode ? open({ kind: "projectTransfer", mode }) : close("projectTransfer")),
      setContextMenu: (menu: { kind: "editor"; x: number; y: number } | null) =>
        menu ? openPopup({ kind: "editorMenu", x: menu.x, y: menu.y }) : closePopup("editorMenu"),
      setTabMenu: (menu: { x: number; y: number; tabId: string | null } | null) =>
        menu ? openPopup({ kind: "tabMenu", ...menu }) : closePopup("tabMenu"),
      setResultMenu: (menu: { x: number; y: number; tabId: string; index: number } | null) =>
        menu ? openPopup({ kind: "resultMenu", ...menu }) : closePopup("resultMenu"),
      setSourceMenu: (on: boolean) => (on ? openPopup({ kind: "sourceMenu" }) : closePopup("sourceMenu")),
      setHelp: (on: boolean) => (on ? openPopup({ kind: "shortcuts" }) : closePopup("shortcuts")),
      setProjectsOpen: (on: boolean) => (on ? openPopup({ kind: "projects" }) : closePopup("projects")),
      openSourceDialog: (dialog: SourceDialog) => open({ ...dialog, under: null }),
      /** Closes the Data Sources dialog or the password prompt (either when none is named). */
      closeSourceDialog: (kind?: SourceDialog["kind"]) => {
        const top = slot.ref.current?.kind;
        if (kind !== undefined) close(kind);
        else if (top === "dataSources" || top === "passwordPrompt") close(top);
      },
    }),
    [toggle, open, close, openPopup, closePopup, slot.ref],
  );
  const editorMenu = held(popup, "editorMenu");
  return {
    gettingStartedEligibleAtStartup, gettingStartedChecked, statusError, setStatusError, menuHandler,
    modal, modalRef: slot.ref, open, close, popup, popupRef: popups.ref, openPopup, closePopup,
    gettingStartedOpen: modal?.kind === "gettingStarted",
    diagnosticsOpen: modal?.kind === "diagnostics",
    findAction: modal?.kind === "actionFinder",
    about: modal?.kind === "about",
    gotoPosition: held(modal, "goToLine")?.initial ?? null,
    renameDialog: held(modal, "rename")?.request ?? null,
    recoveryTabId: held(modal, "recovery")?.tabId ?? null,
    contextMenu: editorMenu ? { kind: "editor" as const, x: editorMenu.x, y: editorMenu.y } : null,
    tabMenu: held(popup, "tabMenu"),
    resultMenu: held(popup, "resultMenu"),
    sourceMenu: popup?.kind === "sourceMenu",
    help: popup?.kind === "shortcuts",
    projectsOpen: popup?.kind === "projects",
    managerOpen: modal?.kind === "dataSources",
    passwordPrompt: modal?.kind === "passwordPrompt" ? modal.prompt : null,
    ...setters,
  };
}

type DialogsGroup = ReturnType<typeof useDialogsGroup>;
type DialogsSlot = Pick<DialogsGroup, "modal" | "modalRef" | "open" | "close">;

function usePreferencesGroup({ modal, setPreferencesOpen }: Pick<DialogsGroup, "modal" | "setPreferencesOpen">) {
  const state = usePreferences();
  const preferencesOpen = modal?.kind === "preferences";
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
  // The result-set controller's running grid work: a submit, commit or roll back ("grid") or a page load ("page").
  const [gridWork, setGridWork] = useState<GridWork | null>(null);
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
    gridBusy: gridWork === "grid", pageBusy: gridWork === "page", setGridWork, showMonitor, setShowMonitor, foregroundResultExports, planBaseline, setPlanBaseline,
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

function useProjectsGroup(
  projectGeneration: MutableRefObject<number>,
  { modal, open, close, setProjectTransfer, projectsOpen, setProjectsOpen }: Pick<
    DialogsGroup, "modal" | "open" | "close" | "setProjectTransfer" | "projectsOpen" | "setProjectsOpen"
  >,
) {
  const [projectWindowMode, setProjectWindowMode] = useState(false);
  const projectDialog = held(modal, "projectDialog")?.dialog ?? null;
  const setProjectDialog = useCallback(
    (dialog: ProjectDialog | null) => (dialog ? open({ kind: "projectDialog", dialog }) : close("projectDialog")),
    [open, close],
  );
  const projectTransfer = held(modal, "projectTransfer")?.mode ?? null;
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
  const dialogs = useDialogsGroup();
  const editor = useEditorGroup(results.forgetSelections, dialogs);
  const preferences = usePreferencesGroup(dialogs);
  const jobs = useJobsGroup();
  const projectGeneration = useRef(0);
  const sources = useSourcesWithCredentials(projectGeneration, dialogs.setStatusError);
  const projectsGroup = useProjectsGroup(projectGeneration, dialogs);

  const sessions = useSessionsGroup(editor.active, sources.profiles);
  const active = editor.active;
  const layout = useLayoutGroup(Boolean(active && (active.result || active.error || sessions.tabRunning(active))));
  const databaseSessions = sessions.databaseSessions.sessions;
  const [aiSessionCleanup] = useState(() => new Map<string, number>());
  const completionLearning = useCompletionLearningClient();
  // The AI chat pane says when a request of its own runs; the close and quit guards wait for it.
  const [aiChatBusy, setAiChatBusy] = useState(false);
  const assistant = {
    aiSettingsOpen: dialogs.modal?.kind === "aiSettings", setAiSettingsOpen: dialogs.setAiSettingsOpen, aiChatBusy, setAiChatBusy,
    aiSessionCleanup, completionLearning, completionSettingsOpen: dialogs.modal?.kind === "completionSettings",
    setCompletionSettingsOpen: dialogs.setCompletionSettingsOpen,
  };
  const tools = useToolsGroup(dialogs);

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

  // Housekeeping on every change of the tab list: a grid view holds its result's rows, so the views of results no tab
  // shows go; so do the saved editor states of tabs that are neither open nor closed to reopen.
  const { gridSessions } = results;
  const { tabs, closedTabs, editorStates } = editor;
  useEffect(() => {
    forgetUnshownGridViews(gridSessions, tabs);
    const known = new Set([...tabs, ...closedTabs].map((tab) => tab.id));
    for (const id of [...editorStates.keys()]) if (!known.has(id)) editorStates.delete(id);
  }, [gridSessions, tabs, closedTabs, editorStates]);

  return { editor, sessions, sources: sourcesView, results: resultsView, projects, assistant, jobs, tools, layout, preferences, dialogs };
}

export type WindowState = ReturnType<typeof useWindowState>;
