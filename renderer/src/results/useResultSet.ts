// The result-set controller: keeps the active console's retained results alive and pages, submits, commits, refreshes,
// exports and restores them, checking after every awaited command that the world it started from still exists.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AppErrorRecord, CommandResult } from "../bridge/callCommand";
import { subscribeEvent } from "../bridge/events";
import { errorText } from "../records/connectionSettings";
import type { ActivityOrigin, ActivityRegistry } from "../jobs/activityRegistry";
import type { SessionController } from "../sessions/sessionController";
import type { WorkspaceTab } from "../records/tabState";
import { draftChanges, pendingChangeCount, type GridDraft } from "../records/drafts";
import type { PageRequest } from "./grid/gridTypes";
import type { PinnedResultRecipe, ResultExportProgress, ResultExportReply, ResultExportRequest, StatementResult, TransactionStatus } from "../records/queryResult";
import {
  afterConnectionLost,
  CONNECTION_LOST_STATUS,
  gridResultIds as collectIds,
  pinnedLoadRefusal,
  readOnlyStatement,
  replaceStatement,
  retainedResultId,
  tabSession,
  transactionAfterFailure,
} from "./resultSetModel";

export const DRAFTS_BLOCK_PAGING = "Commit, roll back, or revert pending changes before sorting, paging, counting, or reloading results.";
export const OTHER_SOURCE = "This result belongs to another data source. Execute its console again before browsing.";
export const INVALID_PAGE = "The database returned an invalid result page. The previous page is preserved.";
export const DIFFERENT_RESULT = "The database returned a different result. Submitted changes remain uncommitted. Roll Back before continuing.";
export const FAILED_COMMIT_REFUSED = "Roll back the failed transaction before committing.";
export const DIFFERENT_OR_EMPTY = "The database returned a different or empty result.";
export const REFRESH_FAILED_READ_ONLY = "This result could not be refreshed safely: ";
export const REFRESH_FAILED_STATUS = "The transaction finished, but a result could not be refreshed: ";
export const EXPORT_BUSY = "Wait for this session’s current operation to finish before exporting.";
export const NO_DESTINATION = "No export destination was selected.";
export const INVALID_RESTORE = "The database returned an invalid restored result. The pinned tab is preserved.";
export const RESTORE_FAILED = "Could not restore this pinned result. Its original SQL and page settings are preserved.";

interface Holder<T> {
  current: T;
}

type ResultSession = SessionController;


/** What the controller needs of its window. */
export interface ResultSetHost {
  tabsRef: Holder<WorkspaceTab[]>;
  publishTabs(change: (tabs: WorkspaceTab[]) => WorkspaceTab[]): void;
  activeTabId(): string | null;
  session(): ResultSession;
  projectGeneration: Holder<number>;
  /** The window's grid work flag: every reader (guards, panes, menus, session bars) takes it from there. */
  setGridWork(work: "grid" | "page" | null): void;
  /** Exports of this window the user waits for; the window asks before closing while one runs. */
  foregroundExports: Holder<Set<string>>;
  setStatusError(message: string): void;
  activity: ActivityRegistry;
  origin(sourceId: string | null): ActivityOrigin;
  /** The connection identity of an existing data source, or undefined when it is gone. */
  sourceIdentity(sourceId: string): string | undefined;
  catalogRefreshRunning(): boolean;
  reloadCatalog(sourceId: string): void;
  advanceGridRevision(): void;
  /** The recipe's spec follows a statement's page (with column names). */
  updateRecipeSpec(tab: WorkspaceTab, index: number, statement: StatementResult): PinnedResultRecipe[];
  /** A failed run: the tab keeps its pinned and titled results and the error. */
  failedRun(tab: WorkspaceTab, error: AppErrorRecord, sql: string): { tab: WorkspaceTab; released: string[] };
  select(tabId: string, index: number | null): void;
  /** True while something keeps pinned results from loading: dialogs, project switches, a running query. */
  pinnedLoadBlocked(): boolean;
  /** Starts the execution of a recipe's SQL for the tab (it ends in `restorePinnedResult`). */
  runPinnedRecipe(tabId: string, recipe: PinnedResultRecipe): void;
  /** Hides the server-activity view and shows the Services dock's Activity view. */
  showActivityView(): void;
}

/** Message, code in parentheses, detail and hint, joined by spaces. */
const formattedError = errorText;

function recipeIndex(tab: WorkspaceTab, recipeId: string): number {
  const found = Object.entries(tab.resultRecipeIds ?? {}).find(([, id]) => id === recipeId);
  return found ? Number(found[0]) : -1;
}

/** The last failed submit, commit or roll back: its whole sentence, shown beside the grids of the results it was about. */
export interface GridFailure {
  message: string;
  resultIds: readonly string[];
}

type TransactionLike = { state: string; gridPending: boolean; connectionLost?: boolean };

function sameTransaction(a: TransactionLike | null, b: TransactionLike): boolean {
  return a !== null && a.state === b.state && a.gridPending === b.gridPending && Boolean(a.connectionLost) === Boolean(b.connectionLost);
}

export function useResultSet(host: ResultSetHost) {
  const hostRef = useRef(host);
  hostRef.current = host;
  const gridOperation = useRef<string | null>(null);
  const [exportProgress, setExportProgress] = useState<ResultExportProgress | null>(null);
  const progressRef = useRef<ResultExportProgress | null>(null);
  const ownedExports = useRef(new Map<string, string>());
  const foregroundExports = host.foregroundExports;
  const [transaction, setTransaction] = useState<TransactionStatus | null>(null);
  /** The status last handed to `setTransaction`, read without waiting for a render. */
  const shownTransaction = useRef<TransactionStatus | null>(null);
  const [gridFailure, setGridFailure] = useState<GridFailure | null>(null);
  /** Per session, the results whose changes were submitted in its open transaction: a refused Commit is about them. */
  const submittedResults = useRef(new Map<string, Set<string>>());

  useEffect(
    () =>
      subscribeEvent<ResultExportProgress>("result-export-progress", (progress) => {
        if (!ownedExports.current.has(progress.exportId)) return;
        progressRef.current = progress;
        setExportProgress(progress);
        hostRef.current.activity.update(progress.exportId, { rows: progress.rows, bytes: progress.bytes });
      }),
    [],
  );

  const world = () => {
    const h = hostRef.current;
    const session = h.session();
    return { generation: h.projectGeneration.current, target: session.target.current, session };
  };
  type World = ReturnType<typeof world>;
  const unchanged = (start: World) => {
    const now = world();
    return now.generation === start.generation && now.target === start.target && now.session === start.session;
  };
  const tabOf = (id: string) => hostRef.current.tabsRef.current.find((tab) => tab.id === id) ?? null;
  const current = (start: World, tabId: string, index: number, statement: StatementResult, id: string | null, sourceId: string | null | undefined, schema: string | null | undefined) => {
    if (!unchanged(start)) return false;
    const tab = tabOf(tabId);
    if (!tab || tab.dataSourceId !== sourceId || tab.schemaName !== schema) return false;
    if (tab.result?.statements[index] !== statement) return false;
    if (retainedResultId(tab, index) !== id) return false;
    return !(tab.hiddenResults ?? []).includes(index);
  };

  const gridResultIds = useCallback((tabs: readonly WorkspaceTab[], replacing: string | null = null, sessionId?: string) =>
    collectIds(tabs, sessionId ?? hostRef.current.session().id, replacing), []);

  const manageGridResults = useCallback((keep: string[] = []) => {
    const start = world();
    return start.session.manageResults(keep, () => hostRef.current.projectGeneration.current === start.generation);
  }, []);

  /** Every paging, submit, commit and restore first renews the lease of every result a tab still shows. */
  const renewLeases = () => manageGridResults(gridResultIds(hostRef.current.tabsRef.current));

  const applyTransaction = useCallback((status: TransactionStatus) => {
    const h = hostRef.current;
    const session = h.session();
    const wasOpen = session.transactionRef.current.state !== "idle";
    if (status.state === "idle" && !status.gridPending) submittedResults.current.delete(session.id);
    // A status that repeats what the session and the window already hold changes nothing: no redraw for it.
    if (!status.connectionLost && sameTransaction(session.transactionRef.current, status) && sameTransaction(shownTransaction.current, status)) return;
    session.set("transaction", status);
    shownTransaction.current = status;
    setTransaction(status);
    if (!status.connectionLost) return;
    const drafts = session.drafts.current as Map<string, GridDraft>;
    session.target.current = null;
    session.releases.current.clear();
    session.set("connection", null);
    session.set("tunnel", null);
    session.set("profileId", null);
    session.set("metadata", null);
    h.publishTabs((tabs) => afterConnectionLost(tabs, session.id, drafts, wasOpen));
    h.setStatusError(CONNECTION_LOST_STATUS);
  }, []);

  const syncTransaction = useCallback(async (): Promise<CommandResult<TransactionStatus>> => {
    const start = world();
    const status = await start.session.api.transactionStatus();
    if (status.ok && unchanged(start)) applyTransaction(status.value);
    return status;
  }, [applyTransaction]); // eslint-disable-line react-hooks/exhaustive-deps

  const releaseGridResults = useCallback((ids: string[], sendNow = true) => {
    const session = hostRef.current.session();
    for (const id of ids) session.releases.current.add(id);
    if (sendNow && ids.length > 0 && session.target.current && gridOperation.current === null && !session.executionOperation.current) {
      void manageGridResults();
    }
  }, [manageGridResults]);

  const releaseReplacedResults = useCallback((tab: WorkspaceTab, kept: string[]) => {
    const keep = new Set(kept);
    const ids = (tab.result?.statements ?? []).map((_, i) => retainedResultId(tab, i)).filter((id): id is string => id !== null && !keep.has(id));
    releaseGridResults(ids);
  }, [releaseGridResults]);

  /** After an operation: the transaction status, then the pending releases. */
  const settle = async (start: World) => {
    if (!unchanged(start)) return;
    await syncTransaction();
    if (unchanged(start)) await manageGridResults();
  };

  const begin = (busy: "grid" | "page") => {
    gridOperation.current = hostRef.current.session().id;
    hostRef.current.setGridWork(busy);
    hostRef.current.setStatusError("");
    setGridFailure(null);
  };

  /**
   * A step the server refused: its error, then what the server's transaction status says is left (not what the step
   * assumed), on the status line and in full beside the grids of these results.
   */
  const refused = async (start: World, error: AppErrorRecord, resultIds: readonly string[]) => {
    const status = await syncTransaction();
    if (!unchanged(start)) return status;
    const message = `${formattedError(error)} ${transactionAfterFailure(status)}`;
    hostRef.current.setStatusError(message);
    setGridFailure({ message, resultIds });
    return status;
  };
  const end = () => {
    gridOperation.current = null;
    hostRef.current.setGridWork(null);
  };

  /** Moves the statement to the page the host returned, with its recipe following. */
  const applyStatement = (tabId: string, index: number, statement: StatementResult, durationMs: number) => {
    const h = hostRef.current;
    h.publishTabs((tabs) =>
      tabs.map((tab) => {
        if (tab.id !== tabId) return tab;
        const replaced = replaceStatement(tab, index, statement, durationMs);
        return { ...replaced, pinnedResultRecipes: h.updateRecipeSpec(replaced, index, statement) };
      }),
    );
  };

  const otherSource = (tab: WorkspaceTab | null, index: number, id: string | null) => {
    const session = hostRef.current.session();
    return !tab || !tab.result?.statements[index] || !id || (tab.hiddenResults ?? []).includes(index) || (tab.dataSourceId ?? null) !== session.profileId;
  };

  const requestGridPage = useCallback(async (tabId: string, statement: StatementResult, request: PageRequest) => {
    const h = hostRef.current;
    const session = h.session();
    const tab = tabOf(tabId);
    const index = tab?.result?.statements.indexOf(statement) ?? -1;
    const status = session.transactionRef.current;
    if (
      !statement.page || !session.connection || gridOperation.current !== null || session.running !== null || h.catalogRefreshRunning() ||
      session.drafts.current.size > 0 || status.state !== "idle" || status.gridPending
    ) {
      throw new Error(DRAFTS_BLOCK_PAGING);
    }
    const id = tab && index >= 0 ? retainedResultId(tab, index) : null;
    if (otherSource(tab, index, id)) throw new Error(OTHER_SOURCE);
    const start = world();
    const sourceId = tab!.dataSourceId;
    const schema = tab!.schemaName;
    begin("page");
    try {
      const leased = await renewLeases();
      if (!unchanged(start)) return;
      if (!leased.ok) throw new Error(formattedError(leased.error));
      const page = statement.page;
      const reply = await session.api.gridPage(page.token, request.offset, request.limit, request.sort, request.filters);
      if (!current(start, tabId, index, statement, id, sourceId, schema)) return;
      if (!reply.ok) {
        h.setStatusError(formattedError(reply.error));
        throw new Error(formattedError(reply.error));
      }
      const next = reply.value.statements[0];
      if (!next?.page || next.page.token !== page.token || next.edit?.resultId !== id) throw new Error(INVALID_PAGE);
      const recipeId = tab!.resultRecipeIds?.[index];
      if (recipeId) {
        const described = await session.api.describeGridResult(id!);
        if (described.ok && unchanged(start)) {
          h.publishTabs((tabs) =>
            tabs.map((entry) =>
              entry.id !== tabId
                ? entry
                : {
                    ...entry,
                    pinnedResultRecipes: (entry.pinnedResultRecipes ?? []).map((recipe) =>
                      recipe.id === recipeId ? { ...recipe, spec: described.value, sql: described.value.sql, restoreReason: null } : recipe,
                    ),
                  },
            ),
          );
        }
      }
      applyStatement(tabId, index, next, reply.value.durationMs);
    } finally {
      await settle(start).catch(() => undefined);
      end();
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const submitGridDraft = useCallback(async (tabId: string, statement: StatementResult, draft: GridDraft): Promise<boolean> => {
    const h = hostRef.current;
    const session = h.session();
    const tab = tabOf(tabId);
    const index = tab?.result?.statements.indexOf(statement) ?? -1;
    const id = tab && index >= 0 ? retainedResultId(tab, index) : null;
    if (!statement.edit || gridOperation.current !== null || session.running !== null || h.catalogRefreshRunning() || otherSource(tab, index, id)) return false;
    const start = world();
    begin("grid");
    try {
      return await submitOne(start, tab!, index, statement, draft, id!);
    } finally {
      await settle(start).catch(() => undefined);
      end();
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  /** One submission; false after a failure that is already on the status line. */
  const submitOne = async (start: World, tab: WorkspaceTab, index: number, statement: StatementResult, draft: GridDraft, id: string) => {
    const h = hostRef.current;
    const session = start.session;
    const leased = await renewLeases();
    if (!unchanged(start)) return false;
    if (!leased.ok) {
      h.setStatusError(formattedError(leased.error));
      return false;
    }
    const reply = await session.api.submitGrid(statement.edit!.token, draftChanges(draft));
    if (!current(start, tab.id, index, statement, id, tab.dataSourceId, tab.schemaName)) return false;
    if (!reply.ok) {
      // The refusal is about this result's changes alone.
      await refused(start, reply.error, [id]);
      return false;
    }
    const submitted = submittedResults.current.get(session.id) ?? new Set<string>();
    submittedResults.current.set(session.id, submitted.add(id));
    const next = reply.value.statements[0];
    if (!next || next.edit?.resultId !== id) {
      h.setStatusError(DIFFERENT_RESULT);
      return false;
    }
    applyStatement(tab.id, index, next, reply.value.durationMs);
    session.drafts.current.delete(statement.edit!.token);
    h.advanceGridRevision();
    return true;
  };

  const refreshGridTabs = useCallback(async (tabs: WorkspaceTab[]) => {
    const h = hostRef.current;
    const start = world();
    for (const original of tabs) {
      const count = original.result?.statements.length ?? 0;
      for (let index = 0; index < count; index += 1) {
        const id = retainedResultId(original, index);
        if (!id || (original.hiddenResults ?? []).includes(index)) continue;
        const tab = tabOf(original.id);
        if (!tab || tab.dataSourceId !== original.dataSourceId || tab.schemaName !== original.schemaName) continue;
        const at = (tab.result?.statements ?? []).findIndex((_, i) => retainedResultId(tab, i) === id);
        if (at < 0) continue;
        const statement = tab.result!.statements[at];
        const reply = await start.session.api.refreshGridResult(id);
        if (!current(start, tab.id, at, statement, id, tab.dataSourceId, tab.schemaName)) continue;
        const next = reply.ok ? reply.value.statements[0] : undefined;
        if (reply.ok && next && next.edit?.resultId === id) {
          applyStatement(tab.id, at, next, reply.value.durationMs);
          continue;
        }
        const message = reply.ok ? DIFFERENT_OR_EMPTY : formattedError(reply.error);
        h.publishTabs((list) =>
          list.map((entry) =>
            entry.id !== tab.id || !entry.result
              ? entry
              : {
                  ...entry,
                  result: {
                    ...entry.result,
                    statements: entry.result.statements.map((item, i) => (i === at ? readOnlyStatement(item, REFRESH_FAILED_READ_ONLY + message) : item)),
                  },
                },
          ),
        );
        h.setStatusError(REFRESH_FAILED_STATUS + message);
      }
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const involvedTabs = () => {
    const session = hostRef.current.session();
    return hostRef.current.tabsRef.current.filter(
      (tab) => tabSession(tab) === session.id && (tab.result?.statements ?? []).some((_, i) => retainedResultId(tab, i) !== null),
    );
  };

  const clearDrafts = () => {
    const h = hostRef.current;
    h.session().drafts.current.clear();
    h.advanceGridRevision();
  };

  const finishGridTransaction = useCallback(async (commit: boolean): Promise<boolean> => {
    const h = hostRef.current;
    const session = h.session();
    if (gridOperation.current !== null || session.running !== null || h.catalogRefreshRunning() || !session.connection) return false;
    const tabs = involvedTabs();
    const involved = gridResultIds(tabs);
    const start = world();
    begin("grid");
    try {
      if (commit) {
        const leased = await manageGridResults(involved);
        if (!unchanged(start)) return false;
        if (!leased.ok) {
          h.setStatusError(formattedError(leased.error));
          return false;
        }
        if (session.transactionRef.current.state === "failed") {
          h.setStatusError(FAILED_COMMIT_REFUSED);
          return false;
        }
        for (const listed of tabs) {
          const tab = tabOf(listed.id);
          for (const [index, statement] of (tab?.result?.statements ?? []).entries()) {
            if (!tab || (tab.hiddenResults ?? []).includes(index) || !statement.edit) continue;
            const draft = session.drafts.current.get(statement.edit.token) as GridDraft | undefined;
            if (!draft || pendingChangeCount(draft) === 0) continue;
            const id = retainedResultId(tab, index);
            if (!id || !current(start, tab.id, index, statement, id, tab.dataSourceId, tab.schemaName)) return false;
            if (!(await submitOne(start, tab, index, statement, draft, id))) return false;
          }
        }
      }
      const finished = await session.api.finishTransaction(commit);
      if (!unchanged(start)) return false;
      if (!finished.ok) {
        const edited = involved.filter((id) => submittedResults.current.get(session.id)?.has(id));
        const status = await refused(start, finished.error, edited.length > 0 ? edited : involved);
        if (!unchanged(start)) h.setStatusError(formattedError(finished.error));
        else if (status.ok && status.value.state === "idle" && !status.value.connectionLost) {
          clearDrafts();
          await refreshGridTabs(tabs);
        }
        return false;
      }
      applyTransaction(finished.value);
      if (finished.value.connectionLost) return true;
      clearDrafts();
      await refreshGridTabs(tabs);
      if (session.catalogDirty) {
        session.set("catalogDirty", false);
        if (session.profileId) h.reloadCatalog(session.profileId);
      }
      return true;
    } finally {
      await settle(start).catch(() => undefined);
      end();
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const queryFailed = useCallback((tabId: string, error: AppErrorRecord, sql: string) => {
    const h = hostRef.current;
    let released: string[] = [];
    h.publishTabs((tabs) =>
      tabs.map((tab) => {
        if (tab.id !== tabId) return tab;
        const failed = h.failedRun(tab, error, sql);
        released = failed.released;
        return failed.tab;
      }),
    );
    releaseGridResults(released);
    h.select(tabId, null);
  }, [releaseGridResults]);

  const exportResult = useCallback(async (request: ResultExportRequest): Promise<ResultExportReply | null> => {
    const h = hostRef.current;
    const session = h.session();
    if (session.busy || gridOperation.current !== null) throw new Error(EXPORT_BUSY);
    const activeTab = tabOf(h.activeTabId() ?? "");
    const job = h.activity.begin({
      id: request.exportId,
      kind: "export",
      label: "Export query results",
      origin: h.origin(activeTab?.dataSourceId ?? session.profileId),
      cancel: async () => {
        const cancelled = await session.api.cancelResultExport(request.exportId);
        if (!cancelled.ok) throw new Error(formattedError(cancelled.error));
        return cancelled.value;
      },
    });
    session.set("exporting", true);
    ownedExports.current.set(request.exportId, session.id);
    foregroundExports.current.add(request.exportId);
    setExportProgress(null);
    progressRef.current = null;
    try {
      const reply = await session.api.exportResult(request);
      if (!reply.ok) {
        h.activity.fail(job, formattedError(reply.error));
        throw new Error(formattedError(reply.error));
      }
      if (reply.value === null) {
        h.activity.canceled(job, NO_DESTINATION);
        return null;
      }
      h.activity.update(job, { rows: reply.value.rows, bytes: reply.value.bytes });
      h.activity.finish(job, { path: reply.value.path });
      return reply.value;
    } finally {
      ownedExports.current.delete(request.exportId);
      foregroundExports.current.delete(request.exportId);
      session.set("exporting", false);
      if ((progressRef.current as ResultExportProgress | null)?.exportId === request.exportId) {
        progressRef.current = null;
        setExportProgress(null);
      }
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const showActivity = useCallback(() => hostRef.current.showActivityView(), []);
  const backgroundResultExport = useCallback(() => {
    const session = hostRef.current.session();
    for (const [id, owner] of ownedExports.current) if (owner === session.id) foregroundExports.current.delete(id);
    showActivity();
  }, [foregroundExports, showActivity]);

  const cancelResultExport = useCallback(async (jobId: string) => {
    const h = hostRef.current;
    await h.activity.cancel(jobId);
    const job = h.activity.jobs.find((entry) => entry.id === jobId);
    if (job && job.state === "running" && job.detail) throw new Error(job.detail);
  }, []);

  const selectResult = useCallback((tabId: string, index: number | null) => {
    const h = hostRef.current;
    h.select(tabId, index);
    if (index === null) return;
    const tab = tabOf(tabId);
    const recipeId = tab?.resultRecipeIds?.[index];
    if (recipeId && (tab?.coldResultRecipes ?? []).includes(recipeId)) void loadPinnedResult(tabId, recipeId);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  /** The reason a pinned result did not load, kept under its result's index until it loads. */
  const storeRestoreError = (tabId: string, recipeId: string, message: string) =>
    hostRef.current.publishTabs((tabs) =>
      tabs.map((tab) => {
        if (tab.id !== tabId) return tab;
        const index = recipeIndex(tab, recipeId);
        return index < 0 ? tab : { ...tab, restoreErrors: { ...(tab.restoreErrors ?? {}), [index]: { message } } };
      }),
    );

  const loadPinnedResult = useCallback(async (tabId: string, recipeId: string) => {
    const h = hostRef.current;
    const session = h.session();
    const status = session.transactionRef.current;
    if (session.running !== null || session.executionOperation.current || gridOperation.current !== null || session.drafts.current.size > 0 || status.state !== "idle" || h.pinnedLoadBlocked()) return;
    const tab = tabOf(tabId);
    const recipe = tab?.pinnedResultRecipes?.find((entry) => entry.id === recipeId);
    if (!tab || !recipe) return;
    const refusal = pinnedLoadRefusal(recipe, (sourceId) => h.sourceIdentity(sourceId));
    if (refusal) {
      storeRestoreError(tabId, recipeId, refusal);
      return;
    }
    h.runPinnedRecipe(tabId, recipe);
  }, []);

  const restorePinnedResult = useCallback(async (tabId: string, recipeId: string) => {
    const h = hostRef.current;
    const session = h.session();
    const tab = tabOf(tabId);
    const recipe = tab?.pinnedResultRecipes?.find((entry) => entry.id === recipeId);
    const at = tab ? recipeIndex(tab, recipeId) : -1;
    const placeholder = tab?.result?.statements[at];
    if (!tab || !recipe?.spec || !placeholder || gridOperation.current !== null || session.drafts.current.size > 0 || session.transactionRef.current.state !== "idle") return;
    if (!recipe.sourceId || h.sourceIdentity(recipe.sourceId) !== recipe.sourceTarget) return;
    const start = world();
    begin("grid");
    const changedWorld = () => !unchanged(start) || tabOf(tabId)?.result?.statements[at] !== placeholder;
    try {
      if (h.activeTabId() === tabId) h.select(tabId, at);
      const leased = await renewLeases();
      if (changedWorld()) return;
      if (!leased.ok) {
        storeRestoreError(tabId, recipeId, formattedError(leased.error));
        return;
      }
      const reply = await session.api.restoreGridResult(recipe.spec);
      if (changedWorld()) {
        if (reply.ok && unchanged(start)) releaseGridResults(reply.value.statements.map((s) => s.edit?.resultId).filter((id): id is string => !!id), false);
        return;
      }
      if (!reply.ok) {
        storeRestoreError(tabId, recipeId, formattedError(reply.error));
        return;
      }
      const next = reply.value.statements.length === 1 ? reply.value.statements[0] : undefined;
      if (!next?.page || !next.edit?.resultId) {
        storeRestoreError(tabId, recipeId, INVALID_RESTORE);
        return;
      }
      const newId = next.edit.resultId;
      const kept = await manageGridResults([...gridResultIds(h.tabsRef.current), newId]);
      if (!kept.ok) {
        releaseGridResults([newId], false);
        storeRestoreError(tabId, recipeId, formattedError(kept.error));
        return;
      }
      h.publishTabs((tabs) =>
        tabs.map((entry) => {
          if (entry.id !== tabId || !entry.result) return entry;
          const replaced = replaceStatement(entry, at, next, entry.result.durationMs);
          const withId = { ...replaced, resultIds: { ...(replaced.resultIds ?? {}), [at]: newId } };
          const { [at]: _cleared, ...restoreErrors } = withId.restoreErrors ?? {};
          return {
            ...withId,
            pinnedResultRecipes: h.updateRecipeSpec(withId, at, next),
            coldResultRecipes: (withId.coldResultRecipes ?? []).filter((id) => id !== recipeId),
            restoreErrors,
          };
        }),
      );
    } catch {
      storeRestoreError(tabId, recipeId, RESTORE_FAILED);
    } finally {
      await settle(start).catch(() => undefined);
      end();
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  /**
   * A result's local edits were all undone (or given up): a refusal of them is over. A change already submitted
   * stays in the transaction, and so does its refusal.
   */
  const draftSettled = useCallback((resultId: string) => {
    if (submittedResults.current.get(hostRef.current.session().id)?.has(resultId)) return;
    setGridFailure((failure) => {
      if (!failure?.resultIds.includes(resultId)) return failure;
      const resultIds = failure.resultIds.filter((id) => id !== resultId);
      return resultIds.length > 0 ? { ...failure, resultIds } : null;
    });
  }, []);

  const jobOrigin = useCallback((sourceId: string | null) => hostRef.current.origin(sourceId), []);

  return useMemo(
    () => ({
      exportProgress, transaction, gridFailure, foregroundExports, gridOperation, applyTransaction, syncTransaction,
      gridResultId: (tab: WorkspaceTab, index: number) => retainedResultId(tab, index), gridResultIds, manageGridResults,
      releaseGridResults, releaseReplacedResults, jobOrigin, showActivity, backgroundResultExport, exportResult,
      cancelResultExport, requestGridPage, submitGridDraft, refreshGridTabs, finishGridTransaction, queryFailed, selectResult,
      loadPinnedResult, restorePinnedResult, draftSettled,
    }),
    [exportProgress, transaction, gridFailure, foregroundExports, applyTransaction, syncTransaction, gridResultIds, manageGridResults, releaseGridResults,
      releaseReplacedResults, jobOrigin, showActivity, backgroundResultExport, exportResult, cancelResultExport, requestGridPage,
      submitGridDraft, refreshGridTabs, finishGridTransaction, queryFailed, selectResult, loadPinnedResult, restorePinnedResult, draftSettled],
  );
}

export type ResultActions = ReturnType<typeof useResultSet>;
