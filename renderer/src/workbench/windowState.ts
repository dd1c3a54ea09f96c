import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MutableRefObject } from "react";
import { ActivityRegistry } from "../jobs/activityRegistry";
import { DEFAULT_QUERY_SQL, isFirstTimeUser } from "../preferences/firstRun";
import { MAX_EDITOR_FONT_SIZE, MIN_EDITOR_FONT_SIZE, type Theme } from "../preferences/preferences";
import { defaultStorage } from "../preferences/storage";
import { usePreferences } from "../preferences/usePreferences";
import { useWorkbenchLayout } from "./useWorkbenchLayout";

/** A tab as the window keeps it; controllers of later areas add their members. */
export interface WorkspaceTab {
  id: string;
  name: string;
  sql: string;
  savedSql: string;
  path?: string | null;
  dataSourceId?: string | null;
  schemaName?: string | null;
  pinned?: boolean;
  definition?: unknown;
  error?: unknown;
}

export interface HistoryEntry {
  sql: string;
  executedAt: number;
  durationMs: number;
}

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

function useEditorGroup() {
  const [tabs, replaceTabsState, tabsRef] = useRefState<WorkspaceTab[]>([INITIAL_TAB]);
  const [activeId, setActiveIdState, currentId] = useRefState<string | null>(null);
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  const [cursor, setCursor] = useState<Cursor>({ line: 1, column: 1, selected: false });
  const [closedTabs, publishClosedTabs] = useState<WorkspaceTab[]>([]);
  const nextTabNumber = useRef(2);
  const replaceTabs = useCallback((next: WorkspaceTab[]) => replaceTabsState(next), [replaceTabsState]);
  const publishTabs = useCallback(
    (change: (tabs: WorkspaceTab[]) => WorkspaceTab[]) => replaceTabsState(change(tabsRef.current)),
    [replaceTabsState, tabsRef],
  );
  const active = tabs.find((tab) => tab.id === activeId) ?? tabs[0] ?? null;
  return {
    tabs, tabsRef, replaceTabs, publishTabs, setActiveId: setActiveIdState, active, currentId,
    history, setHistory, cursor, setCursor, closedTabs, publishClosedTabs, fileBusy: false, nextTabNumber,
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
  const menuHandler = useRef<((id: string) => void) | null>(null);
  const [gotoPosition, setGotoPosition] = useState<string | null>(null);
  return {
    gettingStartedEligibleAtStartup, gettingStartedChecked, gettingStartedOpen, setGettingStartedOpen,
    diagnosticsOpen, setDiagnosticsOpen, statusError, setStatusError, help, setHelp, findAction, setFindAction,
    about, setAbout, contextMenu, setContextMenu, menuHandler, gotoPosition, setGotoPosition,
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

function useLayoutGroup() {
  const lastContentFocus = useRef<ContentFocus | null>(null);
  const navigationInteraction = useRef(0);
  // A result, an error or a running statement of the active tab opens the dock;
  // the result and execution controllers feed these once they exist.
  const layout = useWorkbenchLayout({ queryOpensDock: false, monitorOpensDock: false });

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

/**
 * The eleven state groups of one window. Groups whose controllers come later
 * carry their idle values so that the frame and the dispatcher can read them.
 */
export function useWindowState() {
  const editor = useEditorGroup();
  const dialogs = useDialogsGroup();
  const preferences = usePreferencesGroup();
  const jobs = useJobsGroup();
  const layout = useLayoutGroup();
  const projectGeneration = useRef(0);
  const foregroundResultExports = useRef(new Set<string>());
  const closingRef = useRef(false);

  const sessions = useMemo(
    () => ({ databaseSessionId: "", connection: null as unknown, profileId: null as string | null, running: null as string | null,
      connecting: false, refreshing: false, transaction: null as { state: string } | null, tunnel: null as unknown }),
    [],
  );
  const sources = useMemo(
    () => ({ profiles: [] as Array<{ id: string; name: string }>, selectedSourceId: null as string | null, modal: false,
      schemaCache: {} as Record<string, unknown>, sourceSaving: false }),
    [],
  );
  const results = useMemo(
    () => ({ gridBusy: false, pageBusy: false, showMonitor: false, foregroundResultExports }),
    [],
  );
  const projects = useMemo(
    () => ({ projectsOpen: false, projectWindowMode: false, projectDialog: null as unknown, projectGeneration,
      projectTransfer: null as unknown, closing: false, closingRef, loaded: true, busy: false,
      list: [{ id: "default", name: "Default" }], currentProjectId: "default" }),
    [],
  );
  const [aiSettingsOpen, setAiSettingsOpen] = useState(false);
  const assistant = { aiSettingsOpen, setAiSettingsOpen, aiChatBusy: false };
  const tools = useMemo(() => ({ schemaTools: null, serverMonitor: null, pgTool: null, ddlExport: null }), []);

  return { editor, sessions, sources, results, projects, assistant, jobs, tools, layout, preferences, dialogs };
}

export type WindowState = ReturnType<typeof useWindowState>;
