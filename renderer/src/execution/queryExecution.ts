// Runs SQL of a console tab on its console session: source, credentials, connection, run, merge, history, schema changes.
import type { AppErrorRecord, CommandResult } from "../bridge/callCommand";
import { closeDatabaseSession } from "../api/commands";
import { connectionIdentityKey } from "../records/connectionTarget";
import { PROMPTED_CODES } from "../dataSources/dataSourcesController";
import { connectionErrorText, errorText, isBlockingImportedSource } from "../records/connectionSettings";
import type { ConnectionConfig, ImportedSource } from "../records/sourceRecords";
import type { PendingSourceRequest } from "../dataSources/sourcesGroup";
import type { SqlEditorHandle } from "../editor/SqlEditor";
import type { ClosableTab } from "../editor/tabsModel";
import type { StatementResult, TransactionStatus } from "../records/queryResult";
import { relatedRowFilters, relatedRowsSql, type RelatedRowsRequest } from "../results/relatedRows";
import { isLocalResultId, mergeRunResults, type MergedRunResults } from "../results/resultTabs";
import { sessionHasWork, type SessionController } from "../sessions/sessionController";
import { tabSessionId } from "../records/tabState";
import { newTabRefusal, runSqlRefusal } from "../records/storeLimits";
import { quoteIdentifier } from "../sql/quote";
import { sentText } from "../sql/sentText";
import { previewTableSql, runChangesSchema, statementStartPosition } from "./executionModel";
import type { ExecutionRequest } from "./useQueryActions";

export const SOURCE_GONE = "This console’s data source is no longer available. Choose a data source before executing.";
export const FINISH_BEFORE_SOURCE_CHANGE = "Finish the current console’s pending changes before changing its data source.";
export const GRID_EDITS_PENDING = "Submit or revert pending grid edits before running another query.";
export const CHECK_FAILED = "The connection could not be checked. SQL was not executed. ";
export const TRANSACTION_LOST = "This console lost its transaction. SQL was not executed. Verify any uncertain commit before running it again.";
export const PENDING_BEFORE_SCHEMA_CHANGE = "Commit, roll back, or revert pending changes before changing the console data source or schema.";
export const RESULT_CHANGED = "The original result changed. Select the record again.";
export const RELATED_BLOCKED = "Finish this session’s pending work before opening related records.";
export const WORKSPACE_BUSY = "The workspace is busy. Try again.";
export const PREVIEW_BLOCKED = "Submit or revert pending grid edits before opening another table.";
/** Pause between retirement passes while the assistant still has sessions to close. */
export const RETIRE_RETRY_MS = 500;

export interface ExecutionTab extends ClosableTab {
  dataSourceId?: string | null;
  schemaName?: string | null;
  resultSql?: string | null;
}

/** The result-set controller's members this controller calls (they act on the active console session). */
export interface ExecutionResults {
  gridOperation: { current: string | null };
  syncTransaction(): Promise<CommandResult<TransactionStatus>>;
  applyTransaction(status: TransactionStatus): void;
  gridResultIds(tabs: readonly ExecutionTab[], replacing: string | null, sessionId?: string): string[];
  releaseReplacedResults(tab: ExecutionTab, kept: string[]): void;
  queryFailed(tabId: string, error: AppErrorRecord, sql: string): void;
  refreshGridTabs(tabs: ExecutionTab[]): Promise<void>;
  restorePinnedResult(tabId: string, recipeId: string): Promise<void>;
}

/** The data-source flows this controller calls. */
export interface ExecutionSources {
  connect(config: ConnectionConfig, sourceId: string): Promise<boolean>;
  openSourceMenu(): void;
  openManager(source: ImportedSource | null, error?: string): void;
  review(source: ImportedSource, pending: PendingSourceRequest): void;
  promptPassword(sourceId: string, text: string): void;
  setSourceError(sourceId: string, text: string): void;
  markCatalogStale(sourceId: string): void;
  reloadCatalog(sourceId: string): Promise<void>;
  /** A pending source request of the manager: it is completed instead of connecting anew. */
  completePendingRequest(config: ConnectionConfig, sourceId: string): Promise<boolean | null>;
  /** Drops the pending source request and the catalog navigation that waited with it. */
  dropPendingRequest(): void;
}

export interface ExecutionWindow {
  generation(): number;
  ready(): boolean;
  switching(): boolean;
  closing(): boolean;
  tabs(): readonly ExecutionTab[];
  activeTabId(): string | null;
  publishTabs(change: (tabs: ExecutionTab[]) => ExecutionTab[]): void;
  selectTab(id: string): void;
  addTab(sql: string, sourceId: string | null, schemaName: string | null, independent: boolean): ExecutionTab | null;
  activeSession(): SessionController;
  session(id: string): SessionController;
  sessions(): SessionController[];
  dropSession(id: string): void;
  profiles(): readonly ImportedSource[];
  credentials: {
    ensureCredentials(source: ImportedSource): Promise<boolean>;
    sourceConfig(source: ImportedSource, schemaName?: string | null): ConnectionConfig;
  };
  sources: ExecutionSources;
  results: ExecutionResults;
  /** Shows a result (index) or the output log for a tab; remembered for a tab that is not active. */
  showResult(tabId: string, index: number, output: boolean): void;
  /** Shows the Services dock. */
  showServices(): void;
  /** The tab's retained results are released and it returns to its cold state, bound to the source and schema. */
  coldTab(tabId: string, sourceId: string | null, schemaName: string | null): void;
  defaultPageSize(): number;
  pushHistory(sql: string, durationMs: number): void;
  setStatusError(message: string): void;
  editor(): SqlEditorHandle | null;
  pendingExecution: { current: ExecutionRequest | null };
  pendingSessionExecution: { current: ExecutionRequest | null };
  finishExecutionOperation(session: SessionController): void;
  /** Clean-up retries the assistant asked for, by console session id. */
  aiSessionCleanup: Map<string, number>;
  retiringSessions: Set<string>;
}

function formatted(error: AppErrorRecord): string {
  return errorText(error);
}

function drafts(session: SessionController): boolean {
  return session.drafts.current.size > 0;
}

/** The window's query execution controller. */
export function createQueryExecution(get: () => ExecutionWindow) {
  const profile = (id: string | null | undefined) => (id ? get().profiles().find((source) => source.id === id) ?? null : null);
  const tabOf = (id: string) => get().tabs().find((tab) => tab.id === id) ?? null;
  const identityOf = (source: ImportedSource | null) => (source ? connectionIdentityKey(source.config) : null);

  /** Runs one SQL text (or restores a recipe) on the active console session; settles once the SQL is sent. */
  const runSql = (request: ExecutionRequest, onSettledDone?: () => void): Promise<void> => {
    const win = get();
    const { tabId, execution, table, recipeId } = request;
    if (recipeId) {
      void win.results.restorePinnedResult(tabId, recipeId);
      return Promise.resolve();
    }
    const session = win.activeSession();
    if (drafts(session) || win.results.gridOperation.current !== null) {
      win.setStatusError(GRID_EDITS_PENDING);
      return Promise.resolve();
    }
    let sent = () => {};
    const sending = new Promise<void>((resolve) => (sent = resolve));
    const generation = win.generation();
    const target = session.target.current;
    const sessionTabs = win.tabs().filter((tab) => tabSessionId(tab) === session.id);
    const keep = win.results.gridResultIds(sessionTabs, tabId, session.id);
    const tab = tabOf(tabId);
    const kept = new Set(keep);
    const release = Object.values(tab?.resultIds ?? {}).filter((id) => !isLocalResultId(id) && !kept.has(id));
    const hadResults = sessionTabs.filter((t) => Object.values(t.resultIds ?? {}).some((id) => !isLocalResultId(id))).map((t) => t.id);
    const before = session.transactionRef.current;
    const stillBound = () => {
      const now = tabOf(tabId);
      return Boolean(
        now && tabSessionId(now) === get().activeSession().id && (now.dataSourceId ?? null) === request.sourceId && (now.schemaName ?? null) === request.schemaName,
      );
    };
    const sessionCurrent = () => get().generation() === generation && session.target.current === target;

    const related = table?.related as RelatedRowsRequest | undefined;
    // psql lines and COPY data are not sent; the output says what was left out.
    const sendText = table ? null : sentText(execution.sql);
    const notes = sendText?.notes ?? [];
    void session.query({
      onSent: () => sent(),
      tabId,
      sql: sendText?.sql,
      table,
      relatedFilters: related ? (statement) => relatedRowFilters(related, statement) : undefined,
      initialPageSize: win.defaultPageSize(),
      retain: keep,
      release,
      isSessionCurrent: sessionCurrent,
      isCurrent: stillBound,
      onStart: () => {
        const w = get();
        if (w.activeTabId() === tabId) w.showResult(tabId, 0, false);
        w.setStatusError("");
      },
      onError: (error) => get().setStatusError(formatted(error)),
      onResult: (reply) => {
        const w = get();
        if (!reply.ok) {
          const detail = [reply.error.detail, ...notes].filter(Boolean).join("\n");
          w.results.queryFailed(tabId, notes.length > 0 ? { ...reply.error, detail } : reply.error, execution.sql);
          // Without a position the server's error still belongs to the statement: its first word is marked.
          const position = reply.error.position ?? statementStartPosition(sendText?.sql ?? execution.sql);
          if (w.activeTabId() === tabId) w.editor()?.focusExecutionError(execution, position);
          return;
        }
        const answered = reply.value;
        const result = notes.length > 0 ? { ...answered, notices: [...notes, ...answered.notices] } : answered;
        const tags = result.statements.map((s: StatementResult) => s.command);
        if (request.sourceId && runChangesSchema(tags, execution.sql)) {
          session.catalogDirty = true;
          w.sources.markCatalogStale(request.sourceId);
        }
        const current = tabOf(tabId);
        if (!current) return;
        const merged: MergedRunResults = mergeRunResults(result, current, sendText?.sql ?? execution.sql);
        // The ids this run already released before its SQL was sent count as kept: no second exchange for them.
        w.results.releaseReplacedResults(current, [...Object.values(merged.resultIds), ...release]);
        const { selected, ...members } = merged;
        w.publishTabs((tabs) => tabs.map((t) => (t.id === tabId ? { ...t, ...members, resultSql: execution.sql, error: null } : t)));
        w.pushHistory(execution.sql, result.durationMs);
        w.showResult(tabId, selected, false);
      },
      onSettled: (status) => {
        const w = get();
        if (w.generation() !== generation) return;
        if (status.ok) {
          const after = { ...status.value, connectionLost: Boolean(status.value.connectionLost) };
          w.results.applyTransaction(after);
          const ended = before.state !== "idle" && after.state === "idle";
          const resolved = before.gridPending && !after.gridPending;
          if (!after.connectionLost && (ended || resolved)) {
            void w.results.refreshGridTabs(w.tabs().filter((t) => hadResults.includes(t.id)));
          }
          if (after.state === "idle" && session.catalogDirty && request.sourceId) {
            session.catalogDirty = false;
            void w.sources.reloadCatalog(request.sourceId);
          }
        }
        onSettledDone?.();
      },
    }).finally(() => sent());
    return sending;
  };

  const moveToOwnSession = (tabId: string, request: ExecutionRequest) => {
    const win = get();
    const id = crypto.randomUUID();
    win.publishTabs((tabs) => tabs.map((tab) => (tab.id === tabId ? { ...tab, databaseSessionId: id } : tab)));
    win.coldTab(tabId, request.sourceId, request.schemaName);
    win.pendingSessionExecution.current = request;
    win.selectTab(tabId);
  };

  /** Prepares a run (session, source, credentials, connection) and runs it. */
  const runExecution = async (request: ExecutionRequest): Promise<void> => {
    const win = get();
    const session = win.activeSession();
    if (session.exporting || session.executionOperation.current || session.running !== null || session.refreshing) return;
    if (!win.ready() || win.switching() || request.execution.sql.trim() === "") return;
    const tab = tabOf(request.tabId);
    if (!tab || tab.definition) return;
    // The editor holds more than one run may send: said where the user looks, before anything connects or runs.
    const tooLarge = runSqlRefusal(request.execution.sql);
    if (tooLarge) {
      win.setStatusError(tooLarge);
      return;
    }

    const generation = win.generation();
    const startSource = profile(request.sourceId);
    const startIdentity = identityOf(startSource);
    const valid = () => {
      const w = get();
      const now = tabOf(request.tabId);
      if (w.generation() !== generation || !now || now.definition) return false;
      if (tabSessionId(now) !== w.activeSession().id) return false;
      if ((now.dataSourceId ?? null) !== request.sourceId || (now.schemaName ?? null) !== request.schemaName) return false;
      return !startSource || identityOf(profile(request.sourceId)) === startIdentity;
    };

    if (tabSessionId(tab) !== session.id) {
      // Selecting a tab drops any pending choice, so the request is kept after the selection.
      win.selectTab(tab.id);
      win.pendingSessionExecution.current = request;
      return;
    }

    const connectedConfig = session.targetConfig();
    if (session.connection && startSource && connectedConfig && connectionIdentityKey(connectedConfig) !== startIdentity) {
      const shared = win.tabs().some((t) => t.id !== tab.id && tabSessionId(t) === session.id);
      if (drafts(session) || (!shared && session.transactionRef.current.state !== "idle")) {
        win.setStatusError(FINISH_BEFORE_SOURCE_CHANGE);
        return;
      }
      if (shared) {
        moveToOwnSession(tab.id, request);
        return;
      }
    }
    if (drafts(session) || win.results.gridOperation.current !== null) {
      win.setStatusError(GRID_EDITS_PENDING);
      return;
    }

    // Drawn when the preparation ends or the SQL is sent: a redraw here would hold up the replies of the checks.
    session.executionOperation.current = true;
    try {
      if (session.connection) {
        const transactionBefore = session.transactionRef.current;
        const checked = await win.results.syncTransaction();
        if (!valid()) return;
        if (!checked.ok) {
          get().setStatusError(CHECK_FAILED + formatted(checked.error));
          return;
        }
        if (checked.value.connectionLost) {
          if (transactionBefore.state !== "idle" || transactionBefore.gridPending) get().setStatusError(TRANSACTION_LOST);
          else get().pendingSessionExecution.current = request;
          return;
        }
      }
      if (!request.sourceId) {
        get().pendingExecution.current = request;
        if (get().profiles().length === 0) get().sources.openManager(null);
        else get().sources.openSourceMenu();
        return;
      }
      const source = profile(request.sourceId);
      if (!source) {
        get().setStatusError(SOURCE_GONE);
        return;
      }
      if (isBlockingImportedSource(source)) {
        get().pendingExecution.current = request;
        get().sources.review(source, { sourceId: source.id, kind: "connect" });
        return;
      }
      if (!(await get().credentials.ensureCredentials(source)) || !valid()) return;
      const config = get().credentials.sourceConfig(source, request.schemaName);
      const prepared = await session.prepareQueryTarget(source.id, config, false);
      if (!valid()) return;
      if (!prepared.ok) {
        get().setStatusError(formatted(prepared.error));
        return;
      }
      if (prepared.value === "stale") return;
      if (prepared.value === "connect") {
        const ssh = config.ssh;
        if (ssh?.enabled && ssh.auth === "password" && !ssh.password && !config.credentialSources?.sshPassword) {
          get().pendingExecution.current = request;
          get().sources.openManager(source);
          return;
        }
        const connected = await get().sources.connect(config, source.id);
        if (!connected) {
          if (get().generation() !== generation) return;
          const failure = session.lastConnectFailure.current;
          get().pendingExecution.current = request;
          if (!failure) return;
          const text = connectionErrorText(failure, config);
          if (request.table && failure.code === "28P01" && !config.credentialSources?.databasePassword) {
            get().sources.promptPassword(source.id, text);
          } else if (request.table && (!failure.code || !PROMPTED_CODES.has(failure.code))) {
            get().pendingExecution.current = null;
            get().publishTabs((tabs) => tabs.map((t) => (t.id === request.tabId ? { ...t, result: null, error: failure } : t)));
            get().setStatusError(text);
            get().sources.setSourceError(source.id, text);
          } else {
            get().sources.openManager(source, text);
          }
          return;
        }
        if (!valid()) return;
      }
      await runSql(request);
    } finally {
      get().finishExecutionOperation(session);
    }
  };

  /** Runs a request that waited for its tab's session to become the active one. */
  const runPendingSessionExecution = () => {
    const win = get();
    const pending = win.pendingSessionExecution.current;
    if (!pending) return;
    const session = win.activeSession();
    if (session.executionOperation.current || session.exporting || session.running !== null || session.connecting || session.refreshing) return;
    if (win.results.gridOperation.current !== null || win.closing() || win.switching() || !win.ready()) return;
    const tab = tabOf(pending.tabId);
    if (!tab) {
      win.pendingSessionExecution.current = null;
      return;
    }
    if (tabSessionId(tab) !== session.id) return;
    win.pendingSessionExecution.current = null;
    void runExecution(pending);
  };

  const selectSource = (sourceId: string | null, schemaName: string | null) => {
    const win = get();
    const tabId = win.activeTabId();
    const tab = tabId ? tabOf(tabId) : null;
    const session = win.activeSession();
    if (!tab || tab.definition || session.executionOperation.current || session.running !== null || session.connecting || session.refreshing) return;
    if (drafts(session) || session.transactionRef.current.state !== "idle" || win.results.gridOperation.current !== null) {
      win.setStatusError(PENDING_BEFORE_SCHEMA_CHANGE);
      win.pendingExecution.current = null;
      return;
    }
    win.coldTab(tab.id, sourceId, schemaName);
    const pending = win.pendingExecution.current;
    if (pending && pending.tabId === tab.id) {
      win.pendingExecution.current = null;
      void runExecution({ ...pending, sourceId, schemaName });
    }
  };

  const managerConnect = async (config: ConnectionConfig, sourceId: string): Promise<boolean> => {
    const win = get();
    const session = win.activeSession();
    if (session.executionOperation.current) return false;
    const generation = win.generation();
    const completed = await win.sources.completePendingRequest(config, sourceId);
    if (completed !== null) return get().generation() === generation;
    const pending = win.pendingExecution.current;
    const schemaName = pending && (pending.sourceId === sourceId || pending.sourceId === null) ? pending.schemaName : null;
    const settings = { ...config, searchPath: schemaName ? quoteIdentifier(schemaName) : config.searchPath ?? null };
    const connected = await win.sources.connect(settings, sourceId);
    if (!connected || get().generation() !== generation) return get().generation() === generation;
    const still = get().pendingExecution.current;
    get().pendingExecution.current = null;
    const tabId = still?.tabId && tabOf(still.tabId) ? still.tabId : get().activeTabId();
    if (tabId) {
      get().publishTabs((tabs) => tabs.map((t) => (t.id === tabId ? { ...t, dataSourceId: sourceId, schemaName } : t)));
    }
    if (still && tabOf(still.tabId)) void runExecution({ ...still, sourceId, schemaName });
    return get().generation() === generation;
  };

  /**
   * The Data Sources dialog or the password prompt a request waited in closed without Connect (Cancel, Escape, its
   * close button): what waited there is dropped, so that a later Connect runs nothing the user gave up.
   */
  const abandonWaiting = () => {
    const win = get();
    win.pendingExecution.current = null;
    win.sources.dropPendingRequest();
  };

  const openPlanTab = (sql: string, sourceId: string | null, schemaName: string | null, analyze: boolean): string | null => {
    const win = get();
    const tab = win.addTab(sql, sourceId, schemaName, analyze);
    if (!tab) return null;
    win.publishTabs((tabs) => {
      const rest = tabs.filter((t) => t.id !== tab.id);
      const added = tabs.find((t) => t.id === tab.id);
      return added ? [...rest, { ...added, name: analyze ? "Analyze" : "Explain" }] : tabs;
    });
    return tab.id;
  };

  const cancel = async () => {
    const win = get();
    const running = win.sessions().find((session) => session.running !== null);
    const session = running ?? win.activeSession();
    const reply = await session.api.cancel();
    if (!reply.ok) get().setStatusError(reply.error.message);
  };

  const previewTable = (table: { schema: string; name: string }, sourceId?: string | null) => {
    const win = get();
    const session = win.activeSession();
    if (win.results.gridOperation.current !== null || drafts(session)) {
      win.setStatusError(PREVIEW_BLOCKED);
      return;
    }
    const source = sourceId ?? session.profileIdRef.current;
    if (!source || session.running !== null || session.refreshing || session.connecting || session.executionOperation.current) return;
    const sql = previewTableSql(table.schema, table.name);
    const tab = win.addTab(sql, source, table.schema, false);
    if (!tab) return;
    win.publishTabs((tabs) => tabs.map((t) => (t.id === tab.id ? { ...t, name: table.name } : t)));
    void runExecution({ tabId: tab.id, sourceId: source, schemaName: table.schema, execution: { sql, offset: 0 }, origin: "table", table });
  };

  /** Opens the rows a foreign key relates to a grid row, in a new tab on the same source. */
  const navigateRelated = (tabId: string, statement: StatementResult, request: RelatedRowsRequest) => {
    const win = get();
    const tab = tabOf(tabId);
    const shows = Boolean(tab?.result?.statements.includes(statement));
    if (win.activeTabId() !== tabId || !tab || !shows || !request.originSessionId.startsWith(`${tabId}:`)) {
      win.setStatusError(RESULT_CHANGED);
      return;
    }
    const session = win.activeSession();
    if (!session.connection || win.results.gridOperation.current !== null || session.busy || drafts(session) || session.transactionRef.current.state !== "idle") {
      win.setStatusError(RELATED_BLOCKED);
      return;
    }
    let sql: string;
    try {
      sql = relatedRowsSql(request);
    } catch (error) {
      win.setStatusError(error instanceof Error ? error.message : String(error));
      return;
    }
    const refusal = newTabRefusal(win.tabs(), sql);
    if (refusal) {
      win.setStatusError(refusal);
      return;
    }
    const added = win.addTab(sql, tab.dataSourceId ?? null, tab.schemaName ?? null, false);
    if (!added) {
      win.setStatusError(WORKSPACE_BUSY);
      return;
    }
    win.publishTabs((tabs) => tabs.map((t) => (t.id === added.id ? { ...t, name: request.target.table } : t)));
    win.showServices();
    void runExecution({
      tabId: added.id,
      sourceId: tab.dataSourceId ?? null,
      schemaName: tab.schemaName ?? null,
      execution: { sql, offset: 0 },
      origin: "table",
      table: { schema: request.target.schema, name: request.target.table, related: request },
    });
  };

  let retiring = false;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;

  /** Closes independent console sessions that no tab uses any more, one at a time. */
  const retireSessions = async (blocked: () => boolean) => {
    const win = get();
    if (retiring || blocked()) return;
    const used = new Set(win.tabs().map(tabSessionId));
    const cleanup = win.aiSessionCleanup;
    const candidates = win
      .sessions()
      .filter((s) => s.id !== "" && !used.has(s.id) && !sessionHasWork(s) && !s.busy)
      .sort((a, b) => Number(cleanup.has(b.id)) - Number(cleanup.has(a.id)));
    if (candidates.length === 0) return;
    retiring = true;
    const generation = win.generation();
    try {
      for (const session of candidates) {
        if (get().generation() !== generation || blocked()) break;
        const now = get().sessions().find((s) => s.id === session.id);
        if (!now || get().tabs().some((t) => tabSessionId(t) === session.id) || sessionHasWork(now) || now.busy) continue;
        get().retiringSessions.add(session.id);
        const reply = await closeDatabaseSession(session.id);
        get().retiringSessions.delete(session.id);
        if (reply.ok) {
          get().dropSession(session.id);
          cleanup.delete(session.id);
          continue;
        }
        const left = cleanup.get(session.id);
        if (left === undefined || left <= 1) {
          cleanup.delete(session.id);
          get().setStatusError(formatted(reply.error));
        } else cleanup.set(session.id, left - 1);
        break;
      }
    } finally {
      retiring = false;
    }
    if ([...cleanup.values()].some((count) => count > 0) && get().generation() === generation && !retryTimer) {
      retryTimer = setTimeout(() => {
        retryTimer = null;
        void retireSessions(blocked);
      }, RETIRE_RETRY_MS);
    }
  };

  return {
    runExecution,
    runPendingSessionExecution,
    selectSource,
    managerConnect,
    abandonWaiting,
    openPlanTab,
    cancel,
    navigateRelated,
    previewTable,
    retireSessions,
  };
}

export type QueryExecution = ReturnType<typeof createQueryExecution>;
