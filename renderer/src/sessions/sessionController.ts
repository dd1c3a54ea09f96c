// The interface's mirror of one console session: its connection and target, transaction, drafts, retained results and running query.

import type { AppErrorRecord, CommandResult } from "../bridge/callCommand";
import { createDatabaseApi, type DatabaseApi, type ResultExchange } from "../api/commands";
import { IDLE_TRANSACTION, type TransactionState } from "../records/connectionSettings";
import type { ConnectionConfig, ConnectionInfo } from "../records/sourceRecords";
import type { GridFilter, QueryResult, RunReply, StatementResult } from "../records/queryResult";
import type { SchemaInfo } from "../sql/catalog";
import { connectionIdentityKey, connectionTargetKey } from "../records/connectionTarget";

export interface Holder<T> {
  current: T;
}

export const WAIT_FOR_QUERY = "Wait for this session’s current query to finish.";
export const CHANGE_SCHEMA_IN_TRANSACTION = "Commit or roll back the current transaction before changing schemas.";
export const CHANGE_CONNECTION_IN_TRANSACTION = "Commit or roll back the current transaction before changing connections.";
export const SESSION_CHANGED = "The database session changed before its results could be retained.";
export const NO_RELATED_FILTER = "This table does not support database filtering. Open it manually to inspect related records.";
export const INITIAL_PAGE_FAILED = "The initial result page could not be loaded.";
export const SERVICE_UNREACHABLE = "Could not reach the database service.";
// The code of a run whose retain/release exchange the console refused: nothing ran and nothing was released.
const RESULTS_UNCHANGED = "RESULTS_UNCHANGED";
export const NOT_RETAINED = "Existing results could not be retained. The query was not executed.";
export const SESSION_STATE_FAILED = "Could not refresh the database session state.";

/** Splits a run's reply into the result the window keeps and the transaction it carried. */
export function runReply(answer: CommandResult<RunReply>): { reply: CommandResult<QueryResult>; transaction: TransactionState | null } {
  if (!answer.ok) return { reply: answer, transaction: null };
  const { transaction, ...result } = answer.value;
  return { reply: { ok: true, value: result }, transaction: transaction ?? null };
}

export interface QueryRequest {
  tabId: string;
  sql?: string;
  /** A table to open; with `related`, a related-rows request whose first page gets its filters. */
  table?: { schema: string; name: string; related?: unknown };
  /** The related-row filters for the target table's first page; may throw with a sentence. */
  relatedFilters?: (statement: StatementResult) => GridFilter[];
  retain: string[];
  release: string[];
  initialPageSize?: number;
  isSessionCurrent(): boolean;
  isCurrent(): boolean;
  onStart(): void;
  onError(error: AppErrorRecord): void;
  onResult(result: CommandResult<QueryResult>): void;
  onSettled(result: CommandResult<TransactionState>): void;
  /** Called once the SQL is on its way, or once the flow ends without sending it. */
  onSent?(): void;
}

export type TargetPreparation = "ready" | "connect" | "stale";

/** The members changed through `set`; each change redraws the window. */
export interface SessionValues {
  connection: ConnectionInfo | null;
  tunnel: string | null;
  metadata: SchemaInfo | null;
  profileId: string | null;
  transaction: TransactionState;
  running: string | null;
  connecting: boolean;
  refreshing: boolean;
  exporting: boolean;
  catalogDirty: boolean;
}

type Update<T> = T | ((previous: T) => T);

/** The settings a recorded fingerprint names, or null. */
export function configFromTargetKey(key: string | null | undefined): ConnectionConfig | null {
  if (!key) return null;
  try {
    const value: unknown = JSON.parse(key);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as ConnectionConfig) : null;
  } catch {
    return null;
  }
}

/** One read of the session's transaction state: its reply, or what the call threw. */
type StatusRead = { result: CommandResult<TransactionState> } | { thrown: unknown };

const message = (error: unknown, fallback: string) =>
  (error instanceof Error ? error.message.trim() : typeof error === "string" ? error.trim() : "") || fallback;

export class SessionController implements SessionValues {
  readonly api: DatabaseApi;
  connection: ConnectionInfo | null = null;
  tunnel: string | null = null;
  metadata: SchemaInfo | null = null;
  profileId: string | null = null;
  readonly profileIdRef: Holder<string | null> = { current: null };
  readonly target: Holder<string | null> = { current: null };
  transaction: TransactionState = IDLE_TRANSACTION;
  readonly transactionRef: Holder<TransactionState> = { current: IDLE_TRANSACTION };
  /** Unsent grid drafts by the result's edit token. */
  readonly drafts: Holder<Map<string, unknown>> = { current: new Map() };
  /** Result ids whose retention may end. */
  readonly releases: Holder<Set<string>> = { current: new Set() };
  /** The tail of the chain that keeps retain/release exchanges in order. */
  readonly leases: Holder<Promise<unknown>> = { current: Promise.resolve() };
  readonly executionOperation: Holder<boolean> = { current: false };
  readonly lastConnectFailure: Holder<AppErrorRecord | null> = { current: null };
  readonly lastSchemaFailure: Holder<AppErrorRecord | null> = { current: null };
  running: string | null = null;
  connecting = false;
  refreshing = false;
  exporting = false;
  catalogDirty = false;

  constructor(
    readonly id: string,
    readonly changed: () => void,
  ) {
    this.api = createDatabaseApi(id || null);
  }

  get busy(): boolean {
    return this.executionOperation.current || this.running !== null || this.connecting || this.refreshing || this.exporting;
  }

  set<K extends keyof SessionValues>(member: K, value: Update<SessionValues[K]>): void {
    const next =
      typeof value === "function" ? (value as (previous: SessionValues[K]) => SessionValues[K])(this[member]) : value;
    (this as SessionValues)[member] = next;
    if (member === "profileId") this.profileIdRef.current = next as string | null;
    if (member === "transaction") this.transactionRef.current = next as TransactionState;
    this.changed();
  }

  /** The connected target as settings, or null. */
  targetConfig(): ConnectionConfig | null {
    return configFromTargetKey(this.target.current);
  }

  async prepareQueryTarget(
    sourceId: string,
    config: ConnectionConfig,
    ignoreSearchPath: boolean,
  ): Promise<CommandResult<TargetPreparation>> {
    const recorded = this.target.current;
    const connected = this.targetConfig();
    if (this.connection && this.profileIdRef.current === sourceId && recorded && connected) {
      const key = connectionTargetKey(config);
      if (key === recorded) return { ok: true, value: "ready" };
      if (connectionIdentityKey(config) === connectionIdentityKey(connected)) {
        if (ignoreSearchPath) return { ok: true, value: "ready" };
        if (this.transactionRef.current.state !== "idle") return { ok: false, error: { message: CHANGE_SCHEMA_IN_TRANSACTION } };
        const connectionId = this.connection.sessionId;
        const reply = await this.api.setSearchPath(config.searchPath ?? null);
        if (this.target.current !== recorded || this.connection?.sessionId !== connectionId) return { ok: true, value: "stale" };
        if (!reply.ok) return reply;
        this.target.current = key;
        if (this.metadata) this.set("metadata", { ...this.metadata, searchPath: reply.value });
        else this.changed();
        return { ok: true, value: "ready" };
      }
    }
    if (this.transactionRef.current.state !== "idle") return { ok: false, error: { message: CHANGE_CONNECTION_IN_TRANSACTION } };
    return { ok: true, value: "connect" };
  }

  /** The exchange due now: `retain`'s ids not waiting for release, and those waiting; null when the session changed. */
  private dueExchange(retain: string[], seen: string | null, isCurrent: () => boolean): ResultExchange | null {
    if (!isCurrent() || !seen || this.target.current !== seen) return null;
    const release = [...this.releases.current];
    const waiting = new Set(release);
    return { retain: [...new Set(retain)].filter((id) => !waiting.has(id)), release };
  }

  /** Queues one retain/release exchange behind the earlier ones. */
  manageResults(retain: string[], isCurrent: () => boolean): Promise<CommandResult<null>> {
    const seen = this.target.current;
    const exchange = async (): Promise<CommandResult<null>> => {
      const due = this.dueExchange(retain, seen, isCurrent);
      if (!due) return { ok: false, error: { message: SESSION_CHANGED } };
      if (due.retain.length === 0 && due.release.length === 0) return { ok: true, value: null };
      const result = await this.api.manageGridResults(due.retain, due.release);
      if (result.ok && isCurrent()) for (const id of due.release) this.releases.current.delete(id);
      return result;
    };
    const turn = this.leases.current.then(exchange, exchange);
    this.leases.current = turn.catch(() => undefined);
    return turn;
  }

  /**
   * Sends a run with the pending retain/release exchange folded into it, in turn with the other exchanges: the
   * console does the exchange before the SQL, one round trip instead of two. The next exchange goes once this one is
   * sent (the console takes them in order), its ids no longer pending; a refused exchange puts them back. Null when
   * the session changed first.
   */
  private async runWithExchange(
    retain: string[],
    isCurrent: () => boolean,
    send: (exchange: ResultExchange | undefined) => Promise<CommandResult<RunReply>>,
  ): Promise<{ reply: CommandResult<RunReply> } | { refused: AppErrorRecord } | null> {
    const seen = this.target.current;
    const start = () => {
      const due = this.dueExchange(retain, seen, isCurrent);
      if (!due) return null;
      const exchange = due.retain.length > 0 || due.release.length > 0 ? due : undefined;
      const sending = send(exchange);
      for (const id of due.release) this.releases.current.delete(id);
      return { sending, releasing: due.release, exchange };
    };
    const turn = this.leases.current.then(start, start);
    this.leases.current = turn.then(() => undefined, () => undefined);
    const started = await turn;
    if (started === null) return null;
    const reply = await started.sending;
    if (started.exchange && !reply.ok && reply.error.code === RESULTS_UNCHANGED) {
      if (this.target.current === seen) for (const id of started.releasing) this.releases.current.add(id);
      const refused = { ...reply.error };
      delete refused.code;
      return { refused };
    }
    return { reply };
  }

  /** Runs one query flow; it reports only through the request's callbacks. */
  async query(request: QueryRequest): Promise<void> {
    if (this.running !== null) {
      request.onError({ message: WAIT_FOR_QUERY });
      request.onSent?.();
      return;
    }
    const target = this.target.current;
    const connectionId = this.connection?.sessionId ?? null;
    const sessionCurrent = () =>
      request.isSessionCurrent() && this.target.current === target && (this.connection?.sessionId ?? null) === connectionId;
    const current = () => sessionCurrent() && request.isCurrent();
    // The mark holds at once; the window draws it once the SQL is sent, so that no redraw comes between the
    // retain/release exchange and the request.
    this.running = request.tabId;
    let announced = false;
    const announce = () => {
      if (announced) return;
      announced = true;
      this.changed();
      request.onSent?.();
    };

    let sent = false;
    let delivered = false;
    let status: StatusRead | null = null;
    const collected: string[] = [];
    const added: string[] = [];
    const deliver = (result: CommandResult<QueryResult>) => {
      delivered = true;
      request.onResult(result);
    };
    try {
      request.onStart();
      for (const id of request.release) {
        if (this.releases.current.has(id)) continue;
        this.releases.current.add(id);
        added.push(id);
      }
      const table = request.table;
      const run = await this.runWithExchange(request.retain, current, (exchange) => {
        const asked = table ? this.api.openTable(table.schema, table.name, exchange) : this.api.execute(request.sql ?? "", exchange);
        sent = true;
        announce();
        return asked;
      });
      if (run === null) return;
      if ("refused" in run) {
        sent = false;
        if (current()) request.onError(run.refused);
        return;
      }
      const answered = runReply(run.reply);
      let reply = answered.reply;
      if (reply.ok) {
        for (const statement of reply.value.statements ?? []) if (statement.edit?.resultId) collected.push(statement.edit.resultId);
      }
      if (reply.ok && current() && reply.value.statements?.length === 1) {
        reply = await this.firstPage(request, reply.value.statements[0], reply);
      }
      // The state is known before the result is handed over, so that the window draws the result, the
      // transaction and the end of the run in one pass rather than the result first behind the running state.
      // The run's reply carries it; a later page request or a reply without it has it read anew.
      const carried = reply === answered.reply ? answered.transaction : null;
      if (sessionCurrent()) status = carried ? { result: { ok: true, value: carried } } : await this.readStatus();
      if (current()) deliver(reply);
    } catch {
      if (current()) {
        if (sent) deliver({ ok: false, error: { message: SERVICE_UNREACHABLE } });
        else request.onError({ message: NOT_RETAINED });
      }
    } finally {
      announce();
      await this.settle(request, { sent, delivered, collected, added, status, sessionCurrent, current });
    }
  }

  // The second request of a table or a sized first page; a failure releases the first result.
  private async firstPage(
    request: QueryRequest,
    statement: StatementResult,
    reply: CommandResult<QueryResult>,
  ): Promise<CommandResult<QueryResult>> {
    const related = request.table?.related !== undefined && request.table.related !== null;
    const page = statement.page;
    const resize =
      request.initialPageSize !== undefined &&
      !!page &&
      page.limit !== request.initialPageSize &&
      this.transactionRef.current.state === "idle";
    if (!related && !resize) return reply;
    try {
      if (!page) throw new Error(NO_RELATED_FILTER);
      const filters = related && request.relatedFilters ? request.relatedFilters(statement) : page.filters;
      const paged = await this.api.gridPage(page.token, 0, request.initialPageSize ?? page.limit, page.sort, filters);
      if (!paged.ok) throw paged.error;
      return paged;
    } catch (error) {
      const first = statement.edit?.resultId;
      if (first) this.releases.current.add(first);
      const record = error !== null && typeof error === "object" && "message" in error && !(error instanceof Error)
        ? (error as AppErrorRecord)
        : { message: message(error, INITIAL_PAGE_FAILED) };
      return { ok: false, error: record };
    }
  }

  private async readStatus(): Promise<StatusRead> {
    try {
      return { result: await this.api.transactionStatus()};
    } catch (thrown) {
      return { thrown };
    }
  }

  private async settle(
    request: QueryRequest,
    flow: {
      sent: boolean;
      delivered: boolean;
      collected: string[];
      added: string[];
      status: StatusRead | null;
      sessionCurrent(): boolean;
      current(): boolean;
    },
  ): Promise<void> {
    try {
      if (flow.sessionCurrent()) {
        if (!flow.sent) for (const id of flow.added) this.releases.current.delete(id);
        if (!flow.delivered) for (const id of flow.collected) this.releases.current.add(id);
        const read = flow.status ?? (await this.readStatus());
        if ("thrown" in read) throw read.thrown;
        if (flow.sessionCurrent()) request.onSettled(read.result);
        const released = await this.manageResults([], flow.sessionCurrent);
        if (!released.ok && flow.current()) request.onError({ message: message(released.error.message, SESSION_STATE_FAILED) });
      }
    } catch (error) {
      if (flow.current()) request.onError({ message: message(error, SESSION_STATE_FAILED) });
    } finally {
      if (this.running === request.tabId) this.set("running", null);
    }
  }
}

export function createSessionController(id: string, changed: () => void): SessionController {
  return new SessionController(id, changed);
}

/** Local drafts or a transaction that is not idle. */
export function sessionHasWork(session: SessionController): boolean {
  return session.drafts.current.size > 0 || session.transactionRef.current.state !== "idle";
}
