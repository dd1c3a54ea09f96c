import { describe, expect, it, vi } from "vitest";
import type { CommandResult } from "../bridge/callCommand";
import type { ConnectionConfig, ImportedSource } from "../records/sourceRecords";
import { ActivityRegistry } from "../jobs/activityRegistry";
import { createSessionController } from "../sessions/sessionController";
import type { BackupResult } from "../records/toolRecords";
import {
  DDL_SOURCE_CHANGED,
  NO_DESTINATION,
  PG_TOOL_CHANGED,
  RESTORE_BLOCKED,
  RESTORE_DISCONNECT_FAILED,
  RESTORE_PENDING_CHANGES,
  RESTORE_READ_ONLY,
  TOOL_CREDENTIALS_CHANGED,
  TOOL_SOURCE_CHANGED,
  createDatabaseTools,
  type ToolCommands,
  type ToolRequestState,
  type ToolsWindow,
} from "./databaseTools";

function source(id: string, config: Partial<ConnectionConfig> = {}): ImportedSource {
  return {
    id,
    config: { name: id, host: "127.0.0.1", port: 5432, database: "app", user: "app", password: "", tls: "prefer", ...config },
  } as ImportedSource;
}

const ok = <T,>(value: T): Promise<CommandResult<T>> => Promise.resolve({ ok: true, value });

function world(profiles: ImportedSource[] = [source("a")]) {
  let requests: ToolRequestState = { schemaTool: null, serverMonitor: null, ddlExport: null, pgTool: null };
  const state = { generation: 1, profiles, busy: false, status: "" };
  const active = createSessionController("", () => undefined);
  const other = createSessionController("console-2", () => undefined);
  const commands: ToolCommands = {
    exportDdl: vi.fn(() => ok({ path: "/tmp/schema.sql", bytes: 12, warnings: "" })),
    backupDatabase: vi.fn(() => ok({ path: "/tmp/backup.dump", bytes: 99, warnings: "note" })),
    restoreDatabase: vi.fn(() => ok({ warnings: "" })),
    cancelDatabaseTool: vi.fn(() => ok(true)),
    schemaStructure: vi.fn((_config: ConnectionConfig, schema: string) => ok({ schema, database: "app", serverVersion: "17", capturedAt: "", tables: [], warnings: [] })),
  };
  const dropped: string[] = [];
  const host: ToolsWindow = {
    generation: () => state.generation,
    toolBusy: () => state.busy,
    profiles: () => state.profiles,
    defaultSchema: () => null,
    sessions: () => [active, other],
    activeSession: () => active,
    activity: new ActivityRegistry(() => 0),
    origin: (sourceId) => ({ projectId: "p", projectName: "P", sourceId, sourceName: sourceId }),
    credentials: {
      ensureCredentials: vi.fn(async () => true),
      sourceConfig: (s) => ({ ...s.config, password: "secret" }),
    },
    requests: () => requests,
    setRequests: (change) => {
      requests = { ...requests, ...change };
    },
    setStatusError: (message) => {
      state.status = message;
    },
    leaveMaximized: () => undefined,
    showServerActivity: () => undefined,
    showResults: () => undefined,
    focusEditor: () => undefined,
    addTab: vi.fn(),
    syncTransaction: async () => true,
    disconnectActive: vi.fn(async () => true),
    dropCatalog: (id) => dropped.push(id),
    commands,
  };
  const tools = createDatabaseTools(() => host);
  return { tools, host, state, commands, active, other, dropped, requests: () => requests };
}

describe("database tools", () => {
  it("runs a backup as a job with the job id and the source's secrets, and records its path, size and warnings", async () => {
    const w = world();
    w.tools.openPgTool("backup", "a");
    const reply = await w.tools.backupDatabase("job-1", { format: "custom" });
    expect(reply.ok).toBe(true);
    expect(w.commands.backupDatabase).toHaveBeenCalledWith("job-1", expect.objectContaining({ password: "secret" }), { format: "custom" });
    const job = w.host.activity.jobs[0];
    expect(job).toMatchObject({ id: "job-1", kind: "backup", label: "Back up database", state: "completed", path: "/tmp/backup.dump", bytes: 99, detail: "note" });
    await w.host.activity.cancel("job-1");
    expect(w.commands.cancelDatabaseTool).not.toHaveBeenCalled();
  });

  it("cancels a running backup through cancel_database_tool with the job id", async () => {
    const w = world();
    let finish!: (value: CommandResult<BackupResult | null>) => void;
    w.commands.backupDatabase = vi.fn(() => new Promise<CommandResult<BackupResult | null>>((resolve) => (finish = resolve)));
    w.tools.openPgTool("backup", "a");
    const running = w.tools.backupDatabase("job-2", {});
    await vi.waitFor(() => expect(w.commands.backupDatabase).toHaveBeenCalled());
    await w.host.activity.cancel("job-2");
    expect(w.commands.cancelDatabaseTool).toHaveBeenCalledWith("job-2");
    finish({ ok: false, error: { message: "PostgreSQL operation cancelled." } });
    await running;
    expect(w.host.activity.jobs[0]).toMatchObject({ state: "canceled", error: "PostgreSQL operation cancelled." });
  });

  it("shows a dismissed destination dialog as a canceled job", async () => {
    const w = world();
    w.commands.exportDdl = vi.fn(() => ok(null));
    w.tools.openDdlExport("a");
    const reply = await w.tools.exportDdl({ scope: { kind: "database" } });
    expect(reply).toEqual({ ok: true, value: null });
    expect(w.host.activity.jobs[0]).toMatchObject({ kind: "ddl", state: "canceled", detail: NO_DESTINATION });
  });

  it("refuses an export or backup whose data source was edited, replaced or removed after opening", async () => {
    const w = world();
    w.tools.openDdlExport("a");
    w.state.profiles = [source("a", { host: "db.example" })];
    expect(await w.tools.exportDdl({})).toEqual({ ok: false, error: { message: DDL_SOURCE_CHANGED } });
    w.tools.openPgTool("backup", "a");
    w.state.generation += 1;
    expect(await w.tools.backupDatabase("j", {})).toEqual({ ok: false, error: { message: PG_TOOL_CHANGED } });
    expect(w.commands.exportDdl).not.toHaveBeenCalled();
    expect(w.commands.backupDatabase).not.toHaveBeenCalled();
    expect(w.host.activity.jobs).toHaveLength(0);
  });

  it("refuses to open a restore while work is pending or the source is read only, and restores after disconnecting", async () => {
    const w = world([source("a"), source("ro", { readOnly: true })]);
    w.other.drafts.current.set("token", {});
    w.tools.openPgTool("restore", "a");
    expect(w.state.status).toBe(RESTORE_BLOCKED);
    expect(w.requests().pgTool).toBeNull();
    w.other.drafts.current.clear();
    w.tools.openPgTool("restore", "ro");
    expect(w.state.status).toBe(RESTORE_READ_ONLY);

    w.tools.openPgTool("restore", "a");
    w.active.set("connection", { name: "a" } as never);
    w.other.drafts.current.set("token", {});
    expect(await w.tools.restoreDatabase("r1", {})).toEqual({ ok: false, error: { message: RESTORE_PENDING_CHANGES } });
    w.other.drafts.current.clear();
    (w.host.disconnectActive as ReturnType<typeof vi.fn>).mockResolvedValueOnce(false);
    expect(await w.tools.restoreDatabase("r2", {})).toEqual({ ok: false, error: { message: RESTORE_DISCONNECT_FAILED } });
    expect(w.commands.restoreDatabase).not.toHaveBeenCalled();
    const reply = await w.tools.restoreDatabase("r3", { content: "all" });
    expect(reply.ok).toBe(true);
    expect(w.commands.restoreDatabase).toHaveBeenCalledWith(null, "r3", expect.objectContaining({ password: "secret" }), { content: "all" });
    expect(w.dropped).toEqual(["a"]);
  });

  it("reads through a schema tool only while its snapshot holds, also across the credential load", async () => {
    const w = world();
    expect(await w.tools.loadToolSchema("a", "public")).toEqual({ ok: false, error: { message: TOOL_SOURCE_CHANGED } });
    w.tools.openSchemaTools("design", "a", null);
    expect(w.requests().schemaTool).toMatchObject({ kind: "design", sourceId: "a", schema: "public" });
    expect(await w.tools.loadToolSchema("a", "public")).toMatchObject({ ok: true, value: { schema: "public" } });
    w.host.credentials.ensureCredentials = vi.fn(async () => {
      w.state.profiles = [source("a", { port: 5433 })];
      return true;
    });
    expect(await w.tools.loadToolSchema("a", "public")).toEqual({ ok: false, error: { message: TOOL_CREDENTIALS_CHANGED } });
    w.state.profiles = [];
    expect(await w.tools.loadToolSchema("a", "public")).toEqual({ ok: false, error: { message: TOOL_SOURCE_CHANGED } });
  });

  it.each([
    ["the window's source", "b", "b"],
    ["no source: the project's first", null, "a"],
  ])("opens schema compare for %s", (_case, chosen, opened) => {
    const w = world([source("a"), source("b")]);
    w.tools.openSchemaCompare(chosen);
    expect(w.requests().schemaTool).toMatchObject({ kind: "compare", sourceId: opened, schema: "public" });
  });

  it("opens no schema compare in a project without data sources", () => {
    const w = world([]);
    w.tools.openSchemaCompare(null);
    expect(w.requests().schemaTool).toBeNull();
  });

  it("fails the job with its own sentence when the work throws", async () => {
    const w = world();
    w.commands.exportDdl = vi.fn(() => Promise.reject(new Error("boom")));
    w.tools.openDdlExport("a");
    const message = "Export DDL could not be completed. Check the connection and retry.";
    expect(await w.tools.exportDdl({})).toEqual({ ok: false, error: { message } });
    expect(w.host.activity.jobs[0]).toMatchObject({ state: "failed", error: message });
  });
});
