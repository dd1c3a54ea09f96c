import { beforeAll, describe, expect, it, vi } from "vitest";
import type { CommandResult } from "../bridge/callCommand";
import type { SchemaInfo } from "../sql/catalog";
import { sqlEditorState } from "../sql/syntax";
import { symbolsAtSelection } from "../sql/symbols";
import type { ObjectDefinition } from "../sql/symbolRecords";
import {
  DOCUMENT_CLOSED,
  LOCATION_CHANGED,
  NavigationController,
  NO_DATABASE_DEFINITION,
  type NavigationCommands,
  type NavigationHost,
  usagesModule,
} from "./navigationController";
import type { NavigationTab } from "./origin";

// In the window the parser's chunk has come with the editor before usages are searched.
beforeAll(() => usagesModule.load());

const catalog: SchemaInfo = {
  schemas: ["public"],
  searchPath: ["public"],
  tables: [{ schema: "public", name: "orders", kind: "table", columns: [{ name: "id", dataType: "bigint", primaryKey: true }, { name: "total", dataType: "numeric" }] }],
};
const ordersDefinition: ObjectDefinition = {
  title: '"public"."orders"',
  sql: 'CREATE TABLE "public"."orders" (\n    "id" bigint,\n    "total" numeric\n);\n',
  origin: "catalog",
  range: { from: 22, to: 30 },
  target: { kind: "table", schema: "public", name: "orders" },
  declarations: [
    { from: 22, to: 30, target: { kind: "table", schema: "public", name: "orders" } },
    { from: 37, to: 41, target: { kind: "column", schema: "public", table: "orders", name: "id" } },
  ],
  warnings: [],
};

type Tab = NavigationTab & { savedSql?: string };

function setup(sql: string, caret: number, replies: Partial<Record<keyof NavigationCommands, CommandResult[]>> = {}) {
  let tabs: Tab[] = [{ id: "t1", name: "Query 1", sql, dataSourceId: "s", schemaName: "public" }];
  let active = "t1";
  let selection = { from: caret, to: caret };
  let nextId = 1;
  const status: string[] = [];
  const calls: Array<[string, unknown[]]> = [];
  const reply = (name: keyof NavigationCommands) => (...args: unknown[]) => {
    calls.push([name, args]);
    // A fake answers what each case planted, whatever the command.
    return Promise.resolve(replies[name]?.shift() ?? { ok: false, error: { message: `no reply for ${name}` } }) as Promise<CommandResult<never>>;
  };
  const host: NavigationHost<Tab> = {
    commands: {
      objectDefinition: reply("objectDefinition"),
      objectUsages: reply("objectUsages"),
      projectSqlFiles: reply("projectSqlFiles"),
      addProjectSqlFolder: reply("addProjectSqlFolder"),
      removeProjectSqlFolder: reply("removeProjectSqlFolder"),
      readProjectSqlFile: reply("readProjectSqlFile"),
    },
    world: () => ({ closing: false, generation: 1, activeTabId: active, tabs, sourceTarget: (id) => (id ? `target-${id}` : "") }),
    projectId: () => "p",
    interaction: () => 0,
    tabs: () => tabs,
    activate: (id) => {
      active = id;
    },
    publishTabs: (change) => {
      tabs = change(tabs);
    },
    dropEditorState: () => undefined,
    newTabId: () => `d${nextId++}`,
    fileTab: (file) => ({ id: `f${nextId++}`, name: file.name, sql: file.sql, path: file.path, dataSourceId: file.dataSourceId, schemaName: file.schemaName }),
    asTab: (tab) => tab,
    editorSelection: () => selection,
    source: (id) => (id === "s" ? { id: "s", config: { name: "Main" } } : null),
    catalogFor: () => catalog,
    consoleExplorerSource: () => null,
    isBlocking: () => false,
    reviewSourceSettings: vi.fn(),
    ensureCredentials: () => Promise.resolve(true),
    sourceConfig: () => ({ host: "h" }),
    navigationFailure: vi.fn(),
    connectionErrorText: (error) => `text: ${error.message}`,
    setStatusError: (text) => status.push(text),
    revealExplorer: vi.fn(),
  };
  const controller = new NavigationController(host);
  const symbolsAt = (offset: number) => symbolsAtSelection(sqlEditorState(tabs.find((t) => t.id === active)!.sql, offset), catalog);
  return {
    controller, host, status, calls,
    tabs: () => tabs,
    active: () => active,
    moveCaret: (from: number, to = from) => {
      selection = { from, to };
    },
    symbolsAt,
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("go to declaration", () => {
  it("selects a local alias, and on the alias itself shows its usages", () => {
    const sql = "SELECT o.id FROM orders o";
    const t = setup(sql, 7);
    t.controller.showSqlSymbol("declaration", false, t.symbolsAt(7));
    const selection = t.controller.getState().editorSelection!;
    expect(sql.slice(selection.from, selection.to)).toBe("o");
    expect(selection.from).toBe(sql.lastIndexOf("o"));
    expect(t.controller.getState().history.back).toHaveLength(1);

    t.moveCaret(selection.from);
    t.controller.showSqlSymbol("declaration", false, t.symbolsAt(selection.from));
    const popup = t.controller.getState().usagesPopup!;
    expect(popup.result.usages.map((u) => sql.slice(u.from, u.to))).toEqual(["o"]);
  });

  it("opens one definition tab per table and reuses it for a column", async () => {
    const sql = "SELECT id FROM orders";
    const t = setup(sql, 16, { objectDefinition: [{ ok: true, value: ordersDefinition }, { ok: true, value: { ...ordersDefinition, range: { from: 37, to: 41 }, target: { kind: "column", schema: "public", table: "orders", name: "id" } } }, { ok: true, value: ordersDefinition }] });
    t.controller.showSqlSymbol("declaration", false, t.symbolsAt(16));
    expect(t.controller.getState().definitionLoading).toBe(true);
    await flush();
    expect(t.calls[0]).toEqual(["objectDefinition", [{ host: "h" }, { kind: "table", schema: "public", name: "orders" }]]);
    const definitionTab = t.tabs().find((tab) => tab.definition)!;
    expect(definitionTab).toMatchObject({ id: "d1", name: "orders", dataSourceId: "s" });
    expect(t.active()).toBe("d1");
    expect(t.controller.getState().editorSelection).toMatchObject({ tabId: "d1", from: 22, to: 30 });
    expect(t.controller.getState().definitionLoading).toBe(false);

    t.host.activate("t1");
    t.moveCaret(7);
    t.controller.showSqlSymbol("declaration", false, t.symbolsAt(7));
    await flush();
    expect(t.tabs().filter((tab) => tab.definition)).toHaveLength(1);
    expect(t.tabs().find((tab) => tab.definition)!.id).toBe("d1");
    expect(t.controller.getState().editorSelection).toMatchObject({ tabId: "d1", from: 37, to: 41 });

    // Back returns to the range the jump started from; forward to the jump's target.
    t.controller.navigateHistory("back");
    expect(t.controller.getState().editorSelection).toMatchObject({ tabId: "t1", from: 7, to: 7 });
    t.controller.navigateHistory("forward");
    expect(t.controller.getState().editorSelection?.tabId).toBe("d1");

    // Reloading replaces the tab in place while the text stays the same.
    t.controller.reloadDefinition();
    await flush();
    expect(t.calls.length).toBe(3);
    expect(t.tabs().filter((tab) => tab.definition).map((tab) => tab.id)).toEqual(["d1"]);
  });

  it("waits for a fixed password and then loads without another request from the user", async () => {
    const t = setup("SELECT id FROM orders", 16, {
      objectDefinition: [{ ok: false, error: { message: "password authentication failed", code: "28P01" } }, { ok: true, value: ordersDefinition }],
    });
    t.controller.showSqlSymbol("declaration", false, t.symbolsAt(16));
    await flush();
    expect(t.host.navigationFailure).toHaveBeenCalledWith(expect.objectContaining({ code: "28P01" }), expect.objectContaining({ id: "s" }), "definition");
    const pending = t.controller.getState().pendingCatalogRequest!;
    expect(pending.kind).toBe("definition");
    await t.controller.retryCatalog(pending, { host: "h", password: "fixed" });
    expect(t.calls[1][1][0]).toEqual({ host: "h", password: "fixed" });
    expect(t.tabs().some((tab) => tab.definition)).toBe(true);
    expect(t.controller.getState().pendingCatalogRequest).toBeNull();
  });

  it("says when there is nothing to open", () => {
    const t = setup("SELECT 1 AS x", 12);
    t.controller.showSqlSymbol("declaration", false, []);
    expect(t.status).toEqual(["No cached SQL declaration was found at the caret."]);
    t.controller.navigateSymbol({ id: "x", kind: "table", name: "x", detail: "" });
    expect(t.status.at(-1)).toBe(NO_DATABASE_DEFINITION);
  });

  it("reveals a catalog object in the explorer", () => {
    const t = setup("SELECT total FROM orders", 8);
    t.controller.showSqlSymbol("declaration", true, t.symbolsAt(8));
    expect(t.controller.getState().explorerReveal).toMatchObject({ sourceId: "s", schema: "public", table: "orders", column: "total" });
    expect(t.host.revealExplorer).toHaveBeenCalled();
  });
});

describe("find usages", () => {
  it("searches open documents, project files and the catalog", async () => {
    const files = { projectId: "p", roots: ["/sql"], files: [{ path: "/sql/report.sql", name: "report.sql", sql: "SELECT * FROM\r\norders;" }], aliases: {}, warnings: [], truncated: false };
    const t = setup("SELECT id FROM orders", 16, {
      projectSqlFiles: [{ ok: true, value: files }],
      objectUsages: [{ ok: true, value: { entries: [{ target: { kind: "table", schema: "public", name: "v" }, label: "public.v", kind: "table", description: "View query dependency" }], warnings: ["w"] } }],
      readProjectSqlFile: [{ ok: true, value: { projectId: "p", path: "/sql/report.sql", name: "report.sql", sql: "SELECT * FROM\r\norders;" } }],
    });
    t.controller.showSqlSymbol("usages", false, t.symbolsAt(16));
    expect(t.controller.getState().usagesPopup?.result.usages).toHaveLength(1);
    for (let i = 0; i < 20 && t.controller.getState().usagesPopup?.diskLoading !== false; i++) await new Promise((r) => setTimeout(r, 20));
    const popup = t.controller.getState().usagesPopup!;
    expect(popup.catalog?.entries[0].label).toBe("public.v");
    expect(popup.result.usages.map((u) => u.documentName)).toEqual(["Query 1.sql", "report.sql"]);
    expect(popup.roots).toEqual(["/sql"]);

    await t.controller.navigateUsage(popup.result.usages[1]);
    const opened = t.tabs().find((tab) => tab.path === "/sql/report.sql")!;
    expect(opened).toMatchObject({ name: "report", sql: "SELECT * FROM\norders;", dataSourceId: "s" });
    expect(t.controller.getState().usagesPopup).toBeNull();
    expect(t.controller.getState().editorSelection).toMatchObject({ tabId: opened.id, from: 14, to: 20 });
  });

  it("refuses a jump into a closed console", async () => {
    const t = setup("SELECT id FROM orders", 16, { projectSqlFiles: [{ ok: false, error: { message: "no folders" } }] });
    t.host.publishTabs((tabs) => [...tabs, { id: "t2", name: "Other", sql: "SELECT * FROM orders", dataSourceId: "s" }]);
    t.controller.showSqlSymbol("usages", false, t.symbolsAt(16));
    await flush();
    const usage = t.controller.getState().usagesPopup!.result.usages.find((entry) => entry.documentId === "t2")!;
    t.host.publishTabs((tabs) => tabs.filter((tab) => tab.id !== "t2"));
    await t.controller.navigateUsage(usage);
    expect(t.controller.getState().usagesPopup?.diskError).toBe(DOCUMENT_CLOSED);
  });

  it("reports a history step whose place changed", () => {
    const t = setup("SELECT o.id FROM orders o", 7);
    t.controller.showSqlSymbol("declaration", false, t.symbolsAt(7));
    t.host.publishTabs((tabs) => tabs.map((tab) => ({ ...tab, sql: "changed" })));
    t.controller.navigateHistory("back");
    expect(t.status.at(-1)).toBe(LOCATION_CHANGED);
  });
});
