// The window's editor tabs: closing with their guards, reopening, selecting, pinning, result-tab actions and SQL files.
import { closeDatabaseSession, commands } from "../api/commands";
import { errorText } from "../records/connectionSettings";
import { connectionIdentityKey } from "../records/connectionTarget";
import type { ImportedSource } from "../records/sourceRecords";
import type { GridRestoreSpec, PinnedResultRecipe } from "../records/queryResult";
import { isLocalResultId, nextResultSelection, resultShown, resultTitle, retainedResultId, withResultTitle } from "../results/resultTabs";
import { sessionHasWork, type SessionController } from "../sessions/sessionController";
import { tabSessionId } from "../records/tabState";
import { newTabRefusal } from "../records/storeLimits";
import { coldResults, type ResultSelection, type WorkspaceTab } from "../records/tabState";
import {
  activeAfterClose,
  closedTabEntry,
  closingWalk,
  fileTabName,
  pushClosedTabs,
  resultsToClose,
  tabGroup,
  type TabGroup,
} from "./tabsModel";

export const EXPORT_BEFORE_CLOSE = "Finish or cancel this session’s export before closing its query tab.";
export const DRAFTS_BEFORE_CLOSE = "Submit or revert this result’s pending grid edits before closing its tab.";
export const LAST_CONSOLE_WORK = "Commit or roll back this session before closing its last console.";
export const LAST_CONSOLE_BUSY = "Wait for this session’s connection check to finish before closing its last console.";
export const DRAFTS_BEFORE_RESULT_CLOSE = "Submit or revert pending grid edits before closing this result.";
export const PIN_FAILED = "The pinned result could not be saved. Try pinning it again.";
export const NOT_RESTORABLE = "This result cannot be restored automatically. Open its original SQL to run it manually.";
export const RESULT_CLOSED_BEFORE_RENAME = "This result was closed before it could be renamed.";
export const RESULT_CHANGED_BEFORE_RENAME = "This result changed before it could be renamed.";
export const DEFINITION_NOT_SAVED = "Copy the read-only definition to a SQL file to save a separate script.";

export interface UnsavedPrompt {
  tabId: string;
  error: string | null;
  queue: string[];
  /** Saving a tab with a path failed: "Save As…" is offered. */
  saveFailed: boolean;
}

export interface TabsWindow {
  generation(): number;
  tabs(): readonly WorkspaceTab[];
  replaceTabs(tabs: WorkspaceTab[]): void;
  publishTabs(change: (tabs: WorkspaceTab[]) => WorkspaceTab[]): void;
  activeTabId(): string | null;
  setActiveId(id: string | null): void;
  closedTabs(): readonly WorkspaceTab[];
  publishClosedTabs(tabs: WorkspaceTab[]): void;
  closingMark: { current: boolean };
  sessions(): SessionController[];
  activeSession(): SessionController;
  dropSession(id: string): void;
  tabRunning(tab: WorkspaceTab): boolean;
  /** Any result of the tab has a local draft in its session. */
  tabHasDrafts(tab: WorkspaceTab): boolean;
  gridOperationRunning(): boolean;
  releaseGridResults(session: SessionController, ids: readonly string[]): void;
  /** The tab drops its grid sessions and its results become cold. */
  coldTab(tab: WorkspaceTab): void;
  selection(tabId: string): ResultSelection | null;
  setSelection(tabId: string, selection: ResultSelection): void;
  /** For the active tab: shows the selection now and focuses its result tab. */
  applySelection(tabId: string, selection: ResultSelection): void;
  prompt(): UnsavedPrompt | null;
  setPrompt(prompt: UnsavedPrompt | null): void;
  fileBusy: { current: boolean };
  setFileBusy(busy: boolean): void;
  setStatusError(message: string): void;
  foregroundExport(): boolean;
  keyboardTab: { current: string | null };
  clearTabChoice(): void;
  /** Drops a caret selection the navigation asked the editor for. */
  clearEditorSelection(): void;
  projectLocked(): boolean;
  profiles(): readonly ImportedSource[];
  openRename(tabId: string, index: number, current: string): void;
}

/** The window's editor-tabs controller. */
export function createEditorTabs(get: () => TabsWindow) {
  const sessionOf = (tab: WorkspaceTab) => get().sessions().find((session) => session.id === tabSessionId(tab)) ?? null;
  const retainedIds = (tab: WorkspaceTab) => Object.values(tab.resultIds ?? {}).filter((id) => !isLocalResultId(id));

  const closeTabs = async (ids: readonly string[], allowed: string | null = null, savedCopy: WorkspaceTab | null = null): Promise<void> => {
    const win = get();
    if (win.closingMark.current) return;
    // A refusal ends the close; a prompt that led to it has nothing left to ask.
    const refuse = (message: string) => {
      win.setStatusError(message);
      if (allowed !== null) win.setPrompt(null);
    };
    const tabs = win.tabs();
    const named = tabs.filter((tab) => ids.includes(tab.id));
    if (named.some((tab) => sessionOf(tab)?.exporting)) {
      refuse(EXPORT_BEFORE_CLOSE);
      return;
    }
    if (win.gridOperationRunning() || named.some((tab) => win.tabHasDrafts(tab))) {
      refuse(DRAFTS_BEFORE_CLOSE);
      return;
    }
    const walk = closingWalk(tabs, ids, allowed, (id) => {
      const tab = tabs.find((t) => t.id === id);
      return Boolean(tab && win.tabRunning(tab));
    });
    const closing = new Set(walk.close);
    const remaining = tabs.filter((tab) => !closing.has(tab.id));
    const leaving = new Set([...closing].map((id) => tabSessionId(tabs.find((t) => t.id === id) as WorkspaceTab)));
    const orphaned = win.sessions().filter((session) => leaving.has(session.id) && !remaining.some((tab) => tabSessionId(tab) === session.id));
    for (const session of orphaned) {
      if (sessionHasWork(session)) {
        refuse(LAST_CONSOLE_WORK);
        return;
      }
      if (session.id !== "" && session.connection && session.busy) {
        refuse(LAST_CONSOLE_BUSY);
        return;
      }
    }

    win.closingMark.current = true;
    const generation = win.generation();
    try {
      for (const id of leaving) {
        const session = win.sessions().find((s) => s.id === id);
        if (!session) continue;
        const closedHere = tabs.filter((tab) => closing.has(tab.id) && tabSessionId(tab) === id);
        const unused = orphaned.includes(session);
        if (unused && session.id !== "") {
          if (session.busy) continue;
          const reply = await closeDatabaseSession(session.id);
          if (get().generation() !== generation) return;
          if (!reply.ok) {
            get().setStatusError(errorText(reply.error));
            return;
          }
          get().dropSession(session.id);
          for (const tab of get().tabs()) if (tabSessionId(tab) === session.id) get().coldTab(tab);
          continue;
        }
        const released = closedHere.flatMap(retainedIds);
        if (released.length === 0) continue;
        if (session === get().activeSession()) {
          get().releaseGridResults(session, released);
        } else {
          const reply = await session.api.manageGridResults([], released);
          if (get().generation() !== generation) return;
          if (!reply.ok) {
            get().setStatusError(errorText(reply.error));
            return;
          }
        }
      }
      const now = get();
      const current = now.tabs();
      const closedEntries = current
        .filter((tab) => closing.has(tab.id))
        .map((tab) => closedTabEntry(tab.id === allowed && savedCopy ? { ...tab, ...savedCopy } : tab));
      now.publishClosedTabs(pushClosedTabs(now.closedTabs(), closedEntries));
      const activeId = now.activeTabId();
      const nextActive = activeAfterClose(current, closing, activeId);
      now.replaceTabs(current.filter((tab) => !closing.has(tab.id)));
      if (nextActive === null) now.setActiveId(null);
      else if (nextActive !== activeId) activate(nextActive);
    } finally {
      get().closingMark.current = false;
    }
    const prompt = walk.prompt ? { tabId: walk.prompt, error: null, queue: walk.queue, saveFailed: false } : null;
    get().setPrompt(prompt);
  };

  const closeTab = (id: string) => closeTabs([id]);

  const closeTabGroup = (kind: TabGroup, relativeId: string | null = get().activeTabId()) =>
    closeTabs(tabGroup(kind, get().tabs(), relativeId));

  const reopenTab = () => {
    const win = get();
    const closed = win.closedTabs();
    const last = closed[closed.length - 1];
    if (!last) return;
    const refusal = newTabRefusal(win.tabs());
    if (refusal) {
      win.setStatusError(refusal);
      return;
    }
    win.publishClosedTabs(closed.slice(0, -1));
    const remembered = win.selection(last.id);
    const recipes = last.pinnedResultRecipes ?? [];
    const tab: WorkspaceTab = {
      ...last,
      ...coldResults(recipes),
      id: crypto.randomUUID(),
      databaseSessionId: last.databaseSessionId ? crypto.randomUUID() : last.databaseSessionId,
      error: null,
    };
    if (remembered) {
      const recipeId = last.resultRecipeIds?.[remembered.index];
      const index = Math.max(0, recipes.findIndex((recipe) => recipe.id === recipeId));
      win.setSelection(tab.id, { output: remembered.output, index });
    }
    win.publishTabs((tabs) => [...tabs, tab]);
    selectTab(tab.id);
  };

  /** Puts a tab in front with its own result view; a caret jump asked for another visit is not applied again. */
  const activate = (id: string, keepEditorSelection = false, fromKeyboard = false) => {
    const win = get();
    if (fromKeyboard) win.keyboardTab.current = id;
    if (!keepEditorSelection) win.clearEditorSelection();
    win.clearTabChoice();
    const selection = win.selection(id) ?? { output: false, index: 0 };
    win.setActiveId(id);
    win.applySelection(id, selection);
  };

  /** Every way of choosing a tab (strip, keys, menus, Services, session bars, navigation) comes here. */
  const selectTab = (id: string, keepEditorSelection = false, fromKeyboard = false) => {
    if (get().foregroundExport()) return;
    activate(id, keepEditorSelection, fromKeyboard);
  };

  const pinTab = (id: string | null = get().activeTabId()) => {
    if (!id) return;
    get().publishTabs((tabs) => tabs.map((tab) => (tab.id === id ? { ...tab, pinned: !tab.pinned } : tab)));
  };

  /** Pins a result: its recipe records how to run it again. */
  const pinResult = async (tab: WorkspaceTab, index: number) => {
    const win = get();
    const statement = tab.result?.statements[index];
    if (!statement) return;
    const pinned = tab.pinnedResults ?? [];
    if (pinned.includes(index)) {
      win.publishTabs((tabs) => tabs.map((t) => (t.id === tab.id ? { ...t, pinnedResults: (t.pinnedResults ?? []).filter((i) => i !== index) } : t)));
      return;
    }
    const recipeId = tab.resultRecipeIds?.[index];
    if (recipeId && (tab.coldResultRecipes ?? []).includes(recipeId)) {
      win.publishTabs((tabs) => tabs.map((t) => (t.id === tab.id ? { ...t, pinnedResults: [...(t.pinnedResults ?? []), index] } : t)));
      return;
    }
    const session = win.activeSession();
    const generation = win.generation();
    const target = session.target.current;
    const retained = retainedResultId(tab, index);
    let spec: GridRestoreSpec | null = null;
    let describedSql: string | null = null;
    let reason: string | null = retained ? null : NOT_RESTORABLE;
    try {
      if (retained) {
        const leased = await session.manageResults([retained], () => get().generation() === generation);
        if (!leased.ok) {
          get().setStatusError(errorText(leased.error));
          return;
        }
        const described = await session.api.describeGridResult(retained);
        if (described.ok) {
          spec = described.value;
          describedSql = spec.sql;
        } else reason = errorText(described.error);
      }
      const now = get().tabs().find((t) => t.id === tab.id);
      if (get().generation() !== generation || session.target.current !== target || !now || now.result?.statements[index] !== statement) return;
      if ((now.hiddenResults ?? []).includes(index)) return;
      const source = get().profiles().find((s) => s.id === now.dataSourceId) ?? null;
      const recipe: PinnedResultRecipe = {
        id: crypto.randomUUID(),
        sourceId: now.dataSourceId ?? null,
        sourceTarget: source ? connectionIdentityKey(source.config) : null,
        schemaName: now.schemaName ?? null,
        title: now.resultTitles?.[index] ?? null,
        caption: now.resultTitles?.[index] || resultTitle(statement, index, now.resultCaptions?.[index]),
        originalSql: now.resultSqls?.[index] || null,
        sql: describedSql ?? (now.resultSqls?.[index] || now.resultSql || now.sql || ""),
        spec,
        restoreReason: spec ? null : reason,
      };
      get().publishTabs((tabs) =>
        tabs.map((t) => {
          if (t.id !== tab.id) return t;
          const previous = t.resultRecipeIds?.[index];
          return {
            ...t,
            pinnedResults: [...(t.pinnedResults ?? []), index],
            pinnedResultRecipes: [...(t.pinnedResultRecipes ?? []).filter((r) => r.id !== previous), recipe],
            resultRecipeIds: { ...(t.resultRecipeIds ?? {}), [index]: recipe.id },
          };
        }),
      );
    } catch {
      get().setStatusError(PIN_FAILED);
    }
  };

  /**
   * The rename dialog's confirm for a result: the result is leased while it is renamed, so that it cannot be released
   * meanwhile. True when the dialog may close, false when the project changed; a refusal is thrown with its sentence.
   */
  const renameResult = async (tabId: string, index: number, name: string): Promise<boolean> => {
    const tab = get().tabs().find((t) => t.id === tabId);
    const statement = tab?.result?.statements[index];
    if (!tab || !statement || !resultShown(tab, index)) throw new Error(RESULT_CLOSED_BEFORE_RENAME);
    const generation = get().generation();
    const retained = retainedResultId(tab, index);
    const session = sessionOf(tab);
    if (retained && session) {
      const leased = await session.manageResults([retained], () => get().generation() === generation);
      if (get().generation() !== generation) return false;
      if (!leased.ok) throw new Error(errorText(leased.error));
    }
    const now = get().tabs().find((t) => t.id === tabId);
    if (!now || !resultShown(now, index)) throw new Error(RESULT_CLOSED_BEFORE_RENAME);
    if (now.result?.statements[index] !== statement) throw new Error(RESULT_CHANGED_BEFORE_RENAME);
    get().publishTabs((tabs) => tabs.map((t) => (t.id === tabId ? withResultTitle(t, index, name) : t)));
    return true;
  };

  const resultTabAction = async (action: string, tabId: string, index: number) => {
    const win = get();
    const tab = win.tabs().find((t) => t.id === tabId);
    const statement = tab?.result?.statements[index];
    if (!tab || !statement || (tab.hiddenResults ?? []).includes(index)) return;
    const session = sessionOf(tab);
    if (win.closingMark.current || win.gridOperationRunning() || win.projectLocked()) return;
    if (session && (session.running !== null || session.connecting || session.refreshing)) return;
    if (action === "result.pin") {
      await pinResult(tab, index);
      return;
    }
    if (action === "result.rename") {
      win.openRename(tab.id, index, tab.resultTitles?.[index] || resultTitle(statement, index, tab.resultCaptions?.[index]));
      return;
    }
    const visible = (tab.result?.statements ?? []).map((_, i) => i).filter((i) => !(tab.hiddenResults ?? []).includes(i));
    const closing = resultsToClose(action, visible, tab.pinnedResults ?? [], index);
    if (closing.length === 0) return;
    if (win.tabHasDrafts({ ...tab, result: tab.result ? { ...tab.result, statements: tab.result.statements.filter((_, i) => closing.includes(i)) } : null })) {
      win.setStatusError(DRAFTS_BEFORE_RESULT_CLOSE);
      return;
    }
    const current = win.selection(tab.id) ?? { output: false, index: 0 };
    const next = nextResultSelection(visible, current.output ? null : current.index, closing);
    const released = closing.map((i) => tab.resultIds?.[i]).filter((id): id is string => Boolean(id) && !isLocalResultId(id));
    if (session && released.length > 0) win.releaseGridResults(session, released);
    const recipes = new Set(closing.map((i) => tab.resultRecipeIds?.[i]).filter(Boolean));
    win.publishTabs((tabs) =>
      tabs.map((t) =>
        t.id === tab.id
          ? {
              ...t,
              hiddenResults: [...new Set([...(t.hiddenResults ?? []), ...closing])],
              pinnedResultRecipes: (t.pinnedResultRecipes ?? []).filter((r) => !recipes.has(r.id)),
            }
          : t,
      ),
    );
    const selection = next === null ? { output: true, index: 0 } : { output: false, index: next };
    if (win.activeTabId() === tab.id) win.applySelection(tab.id, selection);
    else win.setSelection(tab.id, selection);
  };

  const openSqlFile = async () => {
    const win = get();
    if (win.fileBusy.current) return;
    const full = newTabRefusal(win.tabs());
    if (full) {
      win.setStatusError(full);
      return;
    }
    win.setFileBusy(true);
    const generation = win.generation();
    try {
      const reply = await commands.openSqlFile();
      if (get().generation() !== generation) return;
      if (!reply.ok) {
        get().setStatusError(reply.error.message);
        return;
      }
      const file = reply.value;
      if (!file) return;
      const open = get().tabs().find((tab) => tab.path === file.path);
      if (open) {
        selectTab(open.id);
        return;
      }
      const refusal = newTabRefusal(get().tabs(), file.sql);
      if (refusal) {
        get().setStatusError(refusal);
        return;
      }
      const tab: WorkspaceTab = {
        id: crypto.randomUUID(),
        name: fileTabName(file.path),
        sql: file.sql,
        savedSql: file.sql,
        path: file.path,
        result: null,
        error: null,
        dataSourceId: get().tabs().find((t) => t.id === get().activeTabId())?.dataSourceId ?? null,
      };
      get().publishTabs((tabs) => [...tabs, tab]);
      selectTab(tab.id);
    } finally {
      get().setFileBusy(false);
    }
  };

  const saveSqlFile = async (id: string | null = get().activeTabId(), saveAs = false): Promise<WorkspaceTab | false> => {
    const win = get();
    const tab = id ? win.tabs().find((t) => t.id === id) : null;
    if (!tab || win.fileBusy.current) return false;
    if (tab.definition) {
      win.setStatusError(DEFINITION_NOT_SAVED);
      return false;
    }
    win.setStatusError("");
    win.setFileBusy(true);
    const generation = win.generation();
    const sql = tab.sql;
    try {
      const path = saveAs ? null : tab.path ?? null;
      const baseline = tab.path ? { path: tab.path, sql: tab.savedSql } : null;
      const reply = await commands.saveSqlFile(path, sql, baseline);
      if (get().generation() !== generation) return false;
      if (!reply.ok) {
        const prompt = get().prompt();
        if (prompt?.tabId === tab.id) get().setPrompt({ ...prompt, error: reply.error.message, saveFailed: Boolean(tab.path) });
        else get().setStatusError(reply.error.message);
        return false;
      }
      const saved = reply.value;
      if (!saved) return false;
      const merged = { ...tab, path: saved.path, name: fileTabName(saved.path), savedSql: sql };
      get().publishTabs((tabs) => tabs.map((t) => (t.id === tab.id ? { ...t, path: saved.path, name: merged.name, savedSql: sql } : t)));
      return merged;
    } finally {
      get().setFileBusy(false);
    }
  };

  const saveClosingTab = async (saveAs = false) => {
    const prompt = get().prompt();
    if (!prompt) return;
    const saved = await saveSqlFile(prompt.tabId, saveAs);
    if (!saved) return;
    const now = get().prompt();
    if (now) get().setPrompt({ ...now, error: null });
    const tab = get().tabs().find((t) => t.id === prompt.tabId);
    if (tab && tab.sql === saved.savedSql) await closeTabs(prompt.queue, prompt.tabId, saved);
  };

  const discardClosingTab = async () => {
    const prompt = get().prompt();
    if (!prompt) return;
    await closeTabs(prompt.queue, prompt.tabId);
  };

  return {
    closeTabs,
    closeTab,
    closeTabGroup,
    reopenTab,
    selectTab,
    pinTab,
    resultTabAction,
    renameResult,
    openSqlFile,
    saveSqlFile,
    saveClosingTab,
    discardClosingTab,
    cancelClosing: () => get().setPrompt(null),
  };
}

export type EditorTabs = ReturnType<typeof createEditorTabs>;
