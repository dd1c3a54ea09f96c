import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppErrorRecord } from "../bridge/callCommand";
import { newSourceConfig } from "../records/connectionSettings";
import { connectionTargetKey } from "../records/connectionTarget";
import { withoutSecrets, type ConnectionConfig, type ImportedSource } from "../records/sourceRecords";
import type { SqlEditorHandle } from "../editor/SqlEditor";
import type { QueryResult, TransactionStatus } from "../records/queryResult";
import { createSessionController, type SessionController } from "../sessions/sessionController";
import { installFakeShell, settle, type FakeShell } from "../testing/fakeShell";
import {
  FINISH_BEFORE_SOURCE_CHANGE,
  PREVIEW_BLOCKED,
  SOURCE_GONE,
  createQueryExecution,
  type ExecutionTab,
  type ExecutionWindow,
} from "./queryExecution";
import type { ExecutionRequest } from "./useQueryActions";

const configA: ConnectionConfig = { ...newSourceConfig(), name: "A", host: "127.0.0.1", port: 5432, database: "a", user: "u" };
const configB: ConnectionConfig = { ...configA, name: "B", database: "b" };
const sourceA: ImportedSource = { id: "a", config: withoutSecrets(configA) };
const sourceB: ImportedSource = { id: "b", config: withoutSecrets(configB) };
const info = { readOnly: false, sessionId: "1", name: "A", database: "a", user: "u", serverVersion: "15", host: "127.0.0.1" };

const rows = (command = "SELECT 10"): QueryResult => ({
  statements: [{ command: command.replace(/ \d+$/, ""), columns: [{ name: "g", dataTypeId: 23 }], rows: [["1"]], rowCount: 10, truncated: false }],
  durationMs: 4.2,
  notices: [],
});

class FakeWindow {
  tabs: ExecutionTab[] = [{ id: "t1", name: "Query 1", sql: "", savedSql: "", dataSourceId: "a", schemaName: null }];
  active = "t1";
  generation = 1;
  profiles: ImportedSource[] = [sourceA, sourceB];
  sessionMap = new Map<string, SessionController>();
  status = "";
  history: string[] = [];
  shown: Array<[string, number, boolean]> = [];
  stale: string[] = [];
  reloaded: string[] = [];
  failed: Array<[string, AppErrorRecord]> = [];
  refreshed: string[][] = [];
  marked: Array<[string, number]> = [];
  connects: string[] = [];
  releasedAgain: string[] = [];
  pendingExecution = { current: null as ExecutionRequest | null };
  pendingSessionExecution = { current: null as ExecutionRequest | null };
  /** Connects refused with a wrong password before one is accepted. */
  refusedConnects = 0;
  /** Where a request went to wait: the Data Sources dialog, the password prompt or the source menu. */
  waitedIn: string[] = [];
  /** A definition or assistant request of the data-source flows, waiting in the dialog. */
  pendingSource: { sourceId: string; kind: string } | null = null;
  resumed: string[] = [];

  session(id: string): SessionController {
    let session = this.sessionMap.get(id);
    if (!session) {
      session = createSessionController(id, () => undefined);
      this.sessionMap.set(id, session);
    }
    return session;
  }

  activeSession(): SessionController {
    const tab = this.tabs.find((t) => t.id === this.active);
    return this.session(tab?.databaseSessionId ?? "");
  }

  connectShared(config: ConnectionConfig, sourceId: string, session = this.session("")) {
    session.connection = info;
    session.target.current = connectionTargetKey(config);
    session.set("profileId", sourceId);
  }

  window(): ExecutionWindow {
    return {
      generation: () => this.generation,
      ready: () => true,
      switching: () => false,
      closing: () => false,
      tabs: () => this.tabs,
      activeTabId: () => this.active,
      publishTabs: (change) => {
        this.tabs = change(this.tabs);
      },
      selectTab: (id) => {
        this.active = id;
      },
      addTab: (sql, sourceId, schemaName, independent) => {
        const tab: ExecutionTab = { id: `t${this.tabs.length + 1}`, name: "Query", sql, savedSql: sql, dataSourceId: sourceId, schemaName, databaseSessionId: independent ? "own" : null };
        this.tabs = [...this.tabs, tab];
        this.active = tab.id;
        return tab;
      },
      activeSession: () => this.activeSession(),
      session: (id) => this.session(id),
      sessions: () => [...this.sessionMap.values()],
      dropSession: (id) => this.sessionMap.delete(id),
      profiles: () => this.profiles,
      credentials: { ensureCredentials: async () => true, sourceConfig: (source) => source.config },
      sources: {
        connect: async (config, sourceId) => {
          this.connects.push(sourceId);
          if (this.refusedConnects > 0) {
            this.refusedConnects -= 1;
            this.activeSession().lastConnectFailure.current = { message: "password authentication failed", code: "28P01" };
            return false;
          }
          this.connectShared(config, sourceId, this.activeSession());
          return true;
        },
        openSourceMenu: () => this.waitedIn.push("menu"),
        openManager: () => this.waitedIn.push("dialog"),
        review: () => undefined,
        promptPassword: () => this.waitedIn.push("prompt"),
        setSourceError: () => undefined,
        markCatalogStale: (id) => this.stale.push(id),
        reloadCatalog: async (id) => {
          this.reloaded.push(id);
        },
        completePendingRequest: async (_config, sourceId) => {
          const pending = this.pendingSource;
          if (!pending || pending.sourceId !== sourceId) return null;
          this.pendingSource = null;
          this.resumed.push(pending.kind);
          return true;
        },
        dropPendingRequest: () => {
          this.pendingSource = null;
        },
      },
      results: {
        gridOperation: { current: null },
        syncTransaction: async () => {
          const reply = await this.activeSession().api.transactionStatus();
          return reply as { ok: true; value: TransactionStatus };
        },
        applyTransaction: (status) => this.activeSession().set("transaction", status),
        gridResultIds: () => [],
        releaseReplacedResults: (tab, kept) => {
          this.releasedAgain.push(...Object.values(tab.resultIds ?? {}).filter((id) => !kept.includes(id)));
        },
        queryFailed: (tabId, error) => this.failed.push([tabId, error]),
        refreshGridTabs: async (tabs) => {
          this.refreshed.push(tabs.map((t) => t.id));
        },
        restorePinnedResult: async () => undefined,
      },
      coldTab: (tabId, sourceId, schemaName) => {
        this.tabs = this.tabs.map((t) => (t.id === tabId ? { ...t, result: null, dataSourceId: sourceId, schemaName } : t));
      },
      showResult: (tabId, index, output) => this.shown.push([tabId, index, output]),
      showServices: () => undefined,
      defaultPageSize: () => 500,
      pushHistory: (sql) => this.history.push(sql),
      setStatusError: (message) => {
        this.status = message;
      },
      editor: () => ({ focusExecutionError: (_span: unknown, position: number) => (this.marked.push(["t1", position]), true) }) as unknown as SqlEditorHandle,
      pendingExecution: this.pendingExecution,
      pendingSessionExecution: this.pendingSessionExecution,
      finishExecutionOperation: (session) => {
        session.executionOperation.current = false;
      },
      aiSessionCleanup: new Map(),
      retiringSessions: new Set(),
    };
  }
}

let shell: FakeShell;
let win: FakeWindow;
beforeEach(() => {
  shell = installFakeShell();
  win = new FakeWindow();
  shell.handle("manage_grid_results", () => null);
  shell.handle("transaction_status", () => ({ state: "idle", gridPending: false }));
  shell.handle("get_schema", () => ({ schemas: [], tables: [] }));
});
afterEach(() => shell.uninstall());

const request = (sql: string, extra: Partial<ExecutionRequest> = {}): ExecutionRequest => ({
  tabId: "t1",
  sourceId: "a",
  schemaName: null,
  execution: { sql, offset: 0 },
  ...extra,
});

describe("running SQL in a console", () => {
  it("connects, runs, captions the result, records history, and reloads the catalog after a schema change", async () => {
    shell.handle("execute_query", ({ sql }) => (String(sql).startsWith("CREATE") ? rows("SELECT 1") : rows()));
    const execution = createQueryExecution(() => win.window());
    await execution.runExecution(request("SELECT * FROM generate_series(1,10) g"));
    await settle(40);
    expect(win.connects).toEqual(["a"]);
    expect(win.tabs[0].resultCaptions).toEqual({ 0: "Result 1" });
    expect(win.tabs[0].resultSql).toBe("SELECT * FROM generate_series(1,10) g");
    expect(win.history).toEqual(["SELECT * FROM generate_series(1,10) g"]);
    expect(win.shown.at(-1)).toEqual(["t1", 0, false]);

    await execution.runExecution(request("CREATE TABLE t2 AS SELECT 1 AS a"));
    await settle(40);
    expect(win.connects).toEqual(["a"]);
    expect(win.stale).toEqual(["a"]);
    expect(win.reloaded).toEqual(["a"]);
    expect(win.tabs[0].resultCaptions).toEqual({ 0: "Result 2" });
  });

  it("releases the replaced result once, with the run that replaces it", async () => {
    win.connectShared(configA, "a");
    win.tabs = [{ ...win.tabs[0], result: rows(), resultIds: { 0: "old" } }];
    shell.handle("execute_query", () => rows());
    const execution = createQueryExecution(() => win.window());
    await execution.runExecution(request("SELECT 1"));
    await settle(40);
    expect(shell.callsOf("execute_query").map((c) => c.args.release)).toEqual([["old"]]);
    expect(shell.callsOf("manage_grid_results")).toEqual([]);
    expect(win.releasedAgain).toEqual([]);
    expect(win.tabs[0].resultSql).toBe("SELECT 1");
  });

  it("keeps the execution mark until the SQL is sent", async () => {
    win.connectShared(configA, "a");
    win.tabs = [{ ...win.tabs[0], result: rows(), resultIds: { 0: "old" } }];
    const held = shell.hold("manage_grid_results");
    shell.handle("execute_query", () => rows());
    const execution = createQueryExecution(() => win.window());
    const session = win.activeSession();
    // An exchange still out holds the run's SQL back.
    const earlier = session.manageResults(["shown"], () => true);
    const run = execution.runExecution(request("SELECT 1"));
    await settle();
    expect([session.executionOperation.current, session.running]).toEqual([true, "t1"]);
    held.release();
    await Promise.all([earlier, run]);
    expect(shell.callsOf("execute_query")).toHaveLength(1);
    expect(session.executionOperation.current).toBe(false);
  });

  it("hands a failure with its position to the result set and the editor", async () => {
    win.connectShared(configA, "a");
    shell.handle("execute_query", () => {
      throw { message: 'column "nosuchcol" does not exist', code: "42703", position: 13 };
    });
    const execution = createQueryExecution(() => win.window());
    await execution.runExecution(request("SELECT '😀', nosuchcol;"));
    await settle(40);
    expect(win.failed).toEqual([["t1", { message: 'column "nosuchcol" does not exist', code: "42703", position: 13 }]]);
    expect(win.marked).toEqual([["t1", 13]]);
  });

  it("refuses a deleted data source", async () => {
    win.profiles = [sourceB];
    const execution = createQueryExecution(() => win.window());
    await execution.runExecution(request("SELECT 1"));
    expect(win.status).toBe(SOURCE_GONE);
    expect(shell.callsOf("execute_query")).toHaveLength(0);
  });

  it("moves a console bound to another source onto its own session when the shared one is used by another tab", async () => {
    win.connectShared(configA, "a");
    win.tabs = [
      { id: "t1", name: "Query 1", sql: "", savedSql: "", dataSourceId: "b", schemaName: null },
      { id: "t2", name: "Query 2", sql: "", savedSql: "", dataSourceId: "a", schemaName: null },
    ];
    shell.handle("execute_query", () => rows());
    const execution = createQueryExecution(() => win.window());
    await execution.runExecution(request("SELECT 1", { sourceId: "b" }));
    const moved = win.tabs[0].databaseSessionId;
    expect(moved).toBeTruthy();
    expect(win.pendingSessionExecution.current?.tabId).toBe("t1");
    execution.runPendingSessionExecution();
    await settle(40);
    expect(win.connects).toEqual(["b"]);
    expect(win.session(moved as string).connection).not.toBeNull();
    expect(shell.callsOf("execute_query").map((c) => c.args.sessionId)).toEqual([moved]);
  });

  it("refuses to change the source of a lone console inside a transaction", async () => {
    win.connectShared(configA, "a");
    shell.handle("transaction_status", () => ({ state: "transaction", gridPending: false }));
    win.session("").set("transaction", { state: "transaction", gridPending: false });
    const execution = createQueryExecution(() => win.window());
    await execution.runExecution(request("SELECT 1", { sourceId: "b" }));
    expect(win.status).toBe(FINISH_BEFORE_SOURCE_CHANGE);
  });

  it("opens plan tabs, Analyze on an independent session", () => {
    const execution = createQueryExecution(() => win.window());
    const explain = execution.openPlanTab("EXPLAIN (FORMAT JSON) SELECT 1", "a", null, false);
    const analyze = execution.openPlanTab("EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) SELECT 1", "a", null, true);
    expect(win.tabs.map((t) => [t.id, t.name, t.databaseSessionId ?? null])).toEqual([
      ["t1", "Query 1", null],
      [explain, "Explain", null],
      [analyze, "Analyze", "own"],
    ]);
    vi.restoreAllMocks();
  });
});

describe("opening a table's data", () => {
  const orders = { schema: "public", name: "orders" };
  const ordersSql = 'SELECT *\nFROM "public"."orders";\n';

  it("runs the table on its data source in a new console named after it, each opening its own", async () => {
    shell.handle("open_table", () => rows());
    const execution = createQueryExecution(() => win.window());
    execution.previewTable(orders, "a");
    await settle(40);
    execution.previewTable(orders);
    await settle(40);
    expect(win.tabs.slice(1).map((t) => [t.name, t.sql, t.dataSourceId, t.schemaName, t.resultSql])).toEqual([
      ["orders", ordersSql, "a", "public", ordersSql],
      ["orders", ordersSql, "a", "public", ordersSql],
    ]);
    expect(win.active).toBe(win.tabs[2].id);
    expect(shell.callsOf("open_table").map((c) => [c.args.schema, c.args.table])).toEqual([["public", "orders"], ["public", "orders"]]);
    expect(shell.callsOf("execute_query")).toHaveLength(0);
    expect(win.connects).toEqual(["a"]);
    expect(win.history).toEqual([ordersSql, ordersSql]);
  });

  it("quotes odd names in the tab's SQL", async () => {
    shell.handle("open_table", () => rows());
    const execution = createQueryExecution(() => win.window());
    execution.previewTable({ schema: 'we"ird', name: "Order Lines" }, "a");
    await settle(40);
    expect(win.tabs[1].name).toBe("Order Lines");
    expect(win.tabs[1].sql).toBe('SELECT *\nFROM "we""ird"."Order Lines";\n');
  });

  it("refuses with pending grid edits and opens nothing without a data source", async () => {
    const execution = createQueryExecution(() => win.window());
    execution.previewTable(orders);
    expect([win.tabs.length, win.status]).toEqual([1, ""]);
    win.session("").drafts.current.set("edit", {} as never);
    execution.previewTable(orders, "a");
    expect([win.tabs.length, win.status]).toEqual([1, PREVIEW_BLOCKED]);
    expect(shell.callsOf("open_table")).toHaveLength(0);
  });
});

describe("a request waiting in the Data Sources dialog or the password prompt", () => {
  const insert = "INSERT INTO audit VALUES (1);";
  const orders = { schema: "public", name: "orders" };
  const executed = () => shell.callsOf("execute_query").map((c) => c.args.sql);
  // The INSERT at the offset of the console's text, run before the window has any data source.
  const runUnbound = (text: string, offset: number) => async (execution: ReturnType<typeof createQueryExecution>) => {
    win.profiles = [];
    win.tabs = [{ ...win.tabs[0], dataSourceId: null, sql: text }];
    await execution.runExecution(request(insert, { sourceId: null, execution: { sql: insert, offset } }));
    // The dialog saves the new source before it connects.
    win.profiles = [sourceA];
  };
  // Each way in leaves one request waiting; `work` reads what it did once it went on.
  const waysIn: Array<{ way: string; waitsIn: string; enter(execution: ReturnType<typeof createQueryExecution>): Promise<void>; work(): unknown[] }> = [
    { way: "run with no data source yet", waitsIn: "dialog", enter: runUnbound(insert, 0), work: executed },
    { way: "run statement with no data source yet", waitsIn: "dialog", enter: runUnbound(`SELECT 1;\n${insert}`, 10), work: executed },
    {
      way: "table preview refused its password",
      waitsIn: "prompt",
      enter: async (execution) => {
        win.refusedConnects = 1;
        execution.previewTable(orders, "a");
        await settle(20);
      },
      work: () => shell.callsOf("open_table").map((c) => c.args.table),
    },
    {
      way: "definition waiting for its source",
      waitsIn: "dialog",
      enter: async () => {
        win.pendingSource = { sourceId: "a", kind: "definition" };
        win.waitedIn.push("dialog");
      },
      work: () => win.resumed,
    },
    {
      way: "assistant waiting for its source",
      waitsIn: "prompt",
      enter: async () => {
        win.pendingSource = { sourceId: "a", kind: "assistant" };
        win.waitedIn.push("prompt");
      },
      work: () => win.resumed,
    },
  ];

  beforeEach(() => {
    shell.handle("execute_query", () => rows());
    shell.handle("open_table", () => rows());
    shell.handle("set_search_path", () => ["public"]);
  });

  it.each(waysIn)("$way: Connect carries it on exactly once", async ({ waitsIn, enter, work }) => {
    const execution = createQueryExecution(() => win.window());
    await enter(execution);
    expect(win.waitedIn).toEqual([waitsIn]);
    expect(work()).toEqual([]);
    await execution.managerConnect(configA, "a");
    await settle(40);
    expect(work()).toHaveLength(1);
    // A second Connect (another source, the same one again) finds nothing waiting.
    await execution.managerConnect(configA, "a");
    await settle(40);
    expect(work()).toHaveLength(1);
  });

  it.each(waysIn)("$way: closing without Connect drops it, and a later Connect runs nothing", async ({ enter, work }) => {
    const execution = createQueryExecution(() => win.window());
    await enter(execution);
    const bound = win.tabs.map((t) => [t.id, t.dataSourceId]);
    // Cancel, Escape and the close button all close the dialog or prompt this way.
    execution.abandonWaiting();
    await execution.managerConnect(configA, "a");
    await settle(40);
    expect(work()).toEqual([]);
    expect(win.pendingExecution.current).toBeNull();
    // Only the active tab takes the connected source; no tab that waited is rebound behind the user's back.
    expect(win.tabs.filter((t) => t.id !== win.active).map((t) => [t.id, t.dataSourceId])).toEqual(bound.filter(([id]) => id !== win.active));
  });
});
