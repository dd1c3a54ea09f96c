// The database-tools controller of a window: opens the tools that act on a whole data source (table designer, schema
// compare, server activity, DDL export, backup and restore) on a snapshot of that source, checks the snapshot before
// every call that touches the database, and runs DDL export, backup and restore as jobs of the activity list.

import type { AppErrorRecord, CommandResult } from "../bridge/callCommand";
import { connectionErrorText, isBlockingImportedSource } from "../records/connectionSettings";
import { connectionIdentityKey } from "../records/connectionTarget";
import type { ConnectionConfig, ImportedSource } from "../records/sourceRecords";
import type { ActivityOrigin, ActivityRegistry } from "../jobs/activityRegistry";
import { sessionHasWork, type SessionController } from "../sessions/sessionController";
import {
  DATABASE_SCOPE,
  snapshotOf,
  type DdlExportRequest,
  type DdlScope,
  type PgToolMode,
  type PgToolRequest,
  type SchemaToolRequest,
  type ServerMonitorRequest,
  type ToolSnapshot,
} from "./toolRequests";
import type { Answer } from "../api/commandMap";
import type { SchemaSnapshot } from "../records/schemaSnapshot";
import type { BackupResult, RestoreResult } from "../records/toolRecords";

export const TOOL_SOURCE_CHANGED = "The project or data source changed. Reopen the tool.";
export const TOOL_REVIEW_SOURCE = "Review the imported connection in Data Sources before reading from it.";
export const TOOL_CREDENTIALS_CHANGED = "The data source changed while loading credentials.";
export const TOOL_CREDENTIALS_FAILED = "Saved credentials could not be loaded. Check system keyring access and retry.";
export const SCHEMA_LOAD_FAILED = "Could not load the schema structure.";
export const SCHEMA_SQL_CHANGED = "The target data source changed or is read-only. Reopen the schema tool.";
export const RESTORE_BLOCKED =
  "Finish background activity and commit, roll back, or revert pending changes before restoring a database.";
export const RESTORE_READ_ONLY = "This data source is read only. Use a writable data source to restore a database.";
export const DDL_SOURCE_CHANGED = "The selected data source changed. Close and reopen Export DDL.";
export const DDL_REVIEW_SOURCE = "Review this imported connection in Data Sources before exporting DDL.";
export const JOB_CREDENTIALS_FAILED = "Saved credentials could not be loaded. Check system keyring access and retry.";
export const PG_TOOL_CHANGED = "The selected data source changed. Reopen PostgreSQL tools.";
export const PG_TOOL_REVIEW_SOURCE = "Review this imported connection in Data Sources before continuing.";
export const RESTORE_PENDING_CHANGES = "Commit, roll back, or revert pending changes in every console before restoring.";
export const RESTORE_CHECK_TRANSACTION = "The current transaction must be checked and finished before restoring.";
export const RESTORE_DISCONNECT_FAILED = "The current session could not be safely disconnected. Finish its pending work before restoring.";
export const NO_DESTINATION = "No destination was selected.";

export const JOB_LABELS = { ddl: "Export DDL", backup: "Back up database", restore: "Restore database" } as const;
export type ToolJobKind = keyof typeof JOB_LABELS;

/** The commands the tools call; the window passes the bridge's, tests their own. */
export interface ToolCommands {
  exportDdl(config: ConnectionConfig, options: object): Answer<"export_ddl">;
  backupDatabase(requestId: string, config: ConnectionConfig, options: object): Answer<"backup_database">;
  restoreDatabase(sessionId: string | null, requestId: string, config: ConnectionConfig, options: object): Answer<"restore_database">;
  cancelDatabaseTool(requestId: string): Answer<"cancel_database_tool">;
  schemaStructure(config: ConnectionConfig, schema: string): Answer<"schema_structure">;
}

/** The window's tool requests, read and replaced by the controller. */
export interface ToolRequestState {
  schemaTool: SchemaToolRequest | null;
  serverMonitor: ServerMonitorRequest | null;
  ddlExport: DdlExportRequest | null;
  pgTool: PgToolRequest | null;
}

/** What the controller reads and changes of its window. */
export interface ToolsWindow {
  generation(): number;
  /** The workspace's tool-busy flag: a blocking dialog, a project operation or other window work. */
  toolBusy(): boolean;
  profiles(): ImportedSource[];
  /** The schema of the active tab, else the first schema of the source's catalog search path. */
  defaultSchema(sourceId: string): string | null;
  sessions(): SessionController[];
  activeSession(): SessionController;
  activity: ActivityRegistry;
  origin(sourceId: string | null): ActivityOrigin;
  credentials: {
    ensureCredentials(source: ImportedSource): Promise<boolean>;
    sourceConfig(source: ImportedSource): ConnectionConfig;
  };
  requests(): ToolRequestState;
  setRequests(change: Partial<ToolRequestState>): void;
  setStatusError(message: string): void;
  leaveMaximized(): void;
  showServerActivity(): void;
  showResults(): void;
  focusEditor(): void;
  addTab(sql: string, sourceId: string, schemaName: string): void;
  syncTransaction(session: SessionController): Promise<boolean>;
  disconnectActive(): Promise<boolean>;
  dropCatalog(sourceId: string): void;
  commands: ToolCommands;
}

type ToolResult<T> = CommandResult<T>;
/** What a finished job answers; null when no destination was chosen. */
export type JobReply = BackupResult | RestoreResult | null;

const refuse = (message: string): ToolResult<never> => ({ ok: false, error: { message } });

function formatError(error: AppErrorRecord, config: ConnectionConfig | null): string {
  return connectionErrorText(error, config);
}

export function createDatabaseTools(get: () => ToolsWindow) {
  const profile = (id: string) => get().profiles().find((source) => source.id === id) ?? null;
  const identityOf = (id: string) => {
    const source = profile(id);
    return source ? connectionIdentityKey(source.config) : null;
  };
  const matches = (sourceId: string, snapshot: ToolSnapshot | null) =>
    snapshot !== null && get().generation() === snapshot.generation && identityOf(sourceId) === snapshot.identity;
  const openable = (sourceId: string) => !get().toolBusy() && profile(sourceId) !== null;

  const openSchemaTools = (kind: "design" | "compare", sourceId: string, schema?: string | null, table?: string) => {
    if (!openable(sourceId)) return;
    const chosen = schema ?? get().defaultSchema(sourceId) ?? "public";
    const request: SchemaToolRequest = {
      kind,
      generation: get().generation(),
      sources: structuredClone(get().profiles()),
      sourceId,
      schema: chosen,
      ...(table ? { table } : {}),
    };
    get().setRequests({ schemaTool: request });
  };

  /** Comparing needs no console: without a source of the window it opens on the project's first data source. */
  const openSchemaCompare = (sourceId: string | null) => {
    const chosen = sourceId ?? get().profiles()[0]?.id;
    if (chosen) openSchemaTools("compare", chosen);
  };

  const openServerMonitor = (sourceId: string) => {
    if (!openable(sourceId)) return;
    const source = profile(sourceId)!;
    get().leaveMaximized();
    get().setRequests({
      serverMonitor: {
        opensDock: true,
        sourceId,
        name: source.config.name,
        readOnly: source.config.readOnly === true,
        generation: get().generation(),
        identity: connectionIdentityKey(source.config),
      },
    });
    get().showServerActivity();
  };

  const closeServerMonitor = () => {
    get().setRequests({ serverMonitor: null });
    get().showResults();
    requestAnimationFrame(() => get().focusEditor());
  };

  /** The snapshot a schema tool took of a source, when one is open for it. */
  const schemaSnapshot = (sourceId: string): ToolSnapshot | null => {
    const tool = get().requests().schemaTool;
    const source = tool?.sources.find((entry) => entry.id === sourceId);
    return tool && source ? { generation: tool.generation, identity: connectionIdentityKey(source.config) } : null;
  };

  const withToolSource = async <T>(
    sourceId: string,
    operation: (config: ConnectionConfig) => Promise<ToolResult<T>>,
    request?: { generation: number; target?: string; identity?: string } | null,
    signal?: AbortSignal,
  ): Promise<ToolResult<T>> => {
    const snapshot = request ? snapshotOf(request) : schemaSnapshot(sourceId);
    const valid = () => !signal?.aborted && matches(sourceId, snapshot);
    const source = profile(sourceId);
    if (!source || !valid()) return refuse(TOOL_SOURCE_CHANGED);
    if (isBlockingImportedSource(source)) return refuse(TOOL_REVIEW_SOURCE);
    const loaded = await get().credentials.ensureCredentials(source);
    if (!valid()) return refuse(TOOL_CREDENTIALS_CHANGED);
    if (!loaded) return refuse(TOOL_CREDENTIALS_FAILED);
    return operation(get().credentials.sourceConfig(profile(sourceId) ?? source));
  };

  const loadToolSchema = async (sourceId: string, schema: string, signal?: AbortSignal): Promise<ToolResult<SchemaSnapshot>> => {
    try {
      return await withToolSource(sourceId, (config) => get().commands.schemaStructure(config, schema), null, signal);
    } catch (error) {
      return refuse(error instanceof Error && error.message ? error.message : SCHEMA_LOAD_FAILED);
    }
  };

  const openSchemaSql = (sql: string, sourceId: string, schema: string) => {
    const tool = get().requests().schemaTool;
    const snapshot = schemaSnapshot(sourceId);
    const source = profile(sourceId);
    if (!tool || !snapshot || !source || source.config.readOnly === true || !matches(sourceId, snapshot)) {
      get().setStatusError(SCHEMA_SQL_CHANGED);
      return;
    }
    get().addTab(sql, sourceId, schema);
    get().setRequests({ schemaTool: null });
    requestAnimationFrame(() => get().focusEditor());
  };

  const openDdlExport = (sourceId: string, scope: DdlScope = DATABASE_SCOPE) => {
    if (!openable(sourceId)) return;
    const source = profile(sourceId)!;
    get().setRequests({
      ddlExport: { sourceId, scope, generation: get().generation(), target: connectionIdentityKey(source.config) },
    });
  };

  const restoreBlocked = () => get().sessions().some(sessionHasWork) || get().activity.hasActive();

  const openPgTool = (mode: PgToolMode, sourceId: string, scope: DdlScope = DATABASE_SCOPE) => {
    if (!openable(sourceId)) return;
    const source = profile(sourceId)!;
    if (mode === "restore") {
      if (restoreBlocked()) return get().setStatusError(RESTORE_BLOCKED);
      if (source.config.readOnly === true) return get().setStatusError(RESTORE_READ_ONLY);
    }
    get().setRequests({
      pgTool: { mode, sourceId, scope, generation: get().generation(), target: connectionIdentityKey(source.config) },
    });
  };

  /**
   * Files one operation in the activity list and settles it from its reply: a failure fails the job, null (the
   * destination dialog was dismissed) cancels it, a value finishes it with its path, size and warnings.
   */
  const runJob = async (
    kind: ToolJobKind,
    sourceId: string,
    work: () => Promise<ToolResult<JobReply>>,
    id: string = crypto.randomUUID(),
  ): Promise<ToolResult<JobReply>> => {
    const label = JOB_LABELS[kind];
    const activity = get().activity;
    const cancel =
      kind === "ddl"
        ? undefined
        : async () => {
            const reply = await get().commands.cancelDatabaseTool(id);
            if (!reply.ok) throw new Error(formatError(reply.error, null));
            return reply.value;
          };
    activity.begin({ id, kind, label, origin: get().origin(sourceId), cancel });
    try {
      const reply = await work();
      if (!reply.ok) {
        activity.fail(id, reply.error.message);
        return reply;
      }
      const value = reply.value;
      if (value === null) {
        activity.canceled(id, NO_DESTINATION);
        return reply;
      }
      if ("bytes" in value) activity.update(id, { bytes: value.bytes });
      activity.finish(id, { ...("path" in value ? { path: value.path } : {}), ...(value.warnings ? { detail: value.warnings } : {}) });
      return reply;
    } catch {
      const message = `${label} could not be completed. Check the connection and retry.`;
      activity.fail(id, message);
      return refuse(message);
    }
  };

  /** Reads the source's credentials for a job; a refusal sentence, or the config with its secrets. */
  const jobConfig = async (
    sourceId: string,
    still: () => boolean,
    changed: string,
    review: string,
  ): Promise<ToolResult<ConnectionConfig>> => {
    const source = profile(sourceId);
    if (!source || !still()) return refuse(changed);
    if (isBlockingImportedSource(source)) return refuse(review);
    const loaded = await get().credentials.ensureCredentials(source);
    if (!still()) return refuse(changed);
    if (!loaded) return refuse(JOB_CREDENTIALS_FAILED);
    return { ok: true, value: get().credentials.sourceConfig(profile(sourceId) ?? source) };
  };

  const exportDdl = async (options: object): Promise<ToolResult<JobReply>> => {
    const request = get().requests().ddlExport;
    const still = () => request !== null && get().requests().ddlExport === request && matches(request.sourceId, snapshotOf(request));
    if (!request || !still()) return refuse(DDL_SOURCE_CHANGED);
    return runJob("ddl", request.sourceId, async () => {
      const config = await jobConfig(request.sourceId, still, DDL_SOURCE_CHANGED, DDL_REVIEW_SOURCE);
      if (!config.ok) return config;
      if (!still()) return refuse(DDL_SOURCE_CHANGED);
      const reply = await get().commands.exportDdl(config.value, options);
      return reply.ok ? reply : refuse(formatError(reply.error, config.value));
    });
  };

  /** A restore leaves no console with drafts or a transaction, and the active one checked idle and disconnected. */
  const prepareRestore = async (): Promise<ToolResult<null>> => {
    if (get().sessions().some(sessionHasWork)) return refuse(RESTORE_PENDING_CHANGES);
    const session = get().activeSession();
    if (session.connection) {
      const checked = await get().syncTransaction(session);
      if (!checked || session.transactionRef.current.state !== "idle") return refuse(RESTORE_CHECK_TRANSACTION);
      if (!(await get().disconnectActive())) return refuse(RESTORE_DISCONNECT_FAILED);
    }
    return { ok: true, value: null };
  };

  const pgToolJob = async (mode: PgToolMode, jobId: string, options: object): Promise<ToolResult<JobReply>> => {
    const request = get().requests().pgTool;
    const still = () => request !== null && get().requests().pgTool === request && matches(request.sourceId, snapshotOf(request));
    if (!request || request.mode !== mode || !still()) return refuse(PG_TOOL_CHANGED);
    if (mode === "restore" && profile(request.sourceId)?.config.readOnly === true) return refuse(RESTORE_READ_ONLY);
    return runJob(
      mode,
      request.sourceId,
      async () => {
        const config = await jobConfig(request.sourceId, still, PG_TOOL_CHANGED, PG_TOOL_REVIEW_SOURCE);
        if (!config.ok) return config;
        if (!still()) return refuse(PG_TOOL_CHANGED);
        let reply: ToolResult<JobReply>;
        if (mode === "restore") {
          const ready = await prepareRestore();
          if (!ready.ok) return ready;
          reply = await get().commands.restoreDatabase(get().activeSession().id || null, jobId, config.value, options);
          if (still()) get().dropCatalog(request.sourceId);
        } else {
          reply = await get().commands.backupDatabase(jobId, config.value, options);
        }
        return reply.ok ? reply : refuse(formatError(reply.error, config.value));
      },
      jobId,
    );
  };

  return {
    openSchemaTools,
    openSchemaCompare,
    openServerMonitor,
    closeServerMonitor,
    withToolSource,
    loadToolSchema,
    openSchemaSql,
    openDdlExport,
    exportDdl,
    openPgTool,
    backupDatabase: (jobId: string, options: object) => pgToolJob("backup", jobId, options),
    restoreDatabase: (jobId: string, options: object) => pgToolJob("restore", jobId, options),
    closeDdlExport: () => get().setRequests({ ddlExport: null }),
    closePgTool: () => get().setRequests({ pgTool: null }),
    closeSchemaTools: () => get().setRequests({ schemaTool: null }),
  };
}

export type DatabaseTools = ReturnType<typeof createDatabaseTools>;
