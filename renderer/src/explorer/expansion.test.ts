import { describe, expect, it } from "vitest";
import type { SchemaInfo } from "../sql/catalog";
import { collapseAll, expandAll, initializeSource, openConnectedGroup, reveal, toggleRow } from "./expansion";
import { detailLoads, pendingCatalogWork } from "./loads";
import { buildExplorerRows, columnRowKey, tableRowKey, type ExplorerRow } from "./rows";
import { explorerSources, type ExplorerDataSource } from "./sources";
import {
  DEFAULT_VIEW_OPTIONS,
  emptyExpansion,
  loadTreeState,
  loadViewOptions,
  MAX_STORED_KEY_LENGTH,
  parseTreeState,
  saveTreeState,
  saveViewOptions,
  serializeTreeState,
  type ExpansionState,
} from "./treeState";
import { memoryStorage } from "../preferences/memoryStorage";

const source = (id: string, name: string, host = "h"): ExplorerDataSource => ({
  id,
  config: { name, host, port: 5432, database: name, user: "u" },
});

const catalog: SchemaInfo = {
  schemas: ["public", "sales", "empty"],
  searchPath: ["sales", "missing"],
  tables: [
    { schema: "public", name: "t", kind: "table", columns: [{ name: "c", dataType: "int" }] },
    { schema: "sales", name: "v", kind: "view", columns: [] },
  ],
  routines: [{ schema: "public", name: "f", kind: "function", arguments: "", returnType: "int" }],
  types: [{ schema: "sales", name: "mood", kind: "enum", values: [] }],
};

const sources = explorerSources([source("local:1", "one"), source("local:2", "two", "h2")], null, null);

describe("explorer expansion", () => {
  it("opens the search path's relation folders on first sight", () => {
    const first = initializeSource(emptyExpansion(), "local:1", catalog, { expandAll: false, connected: true });
    expect([...first.initialized]).toEqual(["local:1"]);
    expect([...first.databases]).toEqual(["local:1"]);
    expect([...first.sources]).toEqual(["local:1"]);
    expect([...first.schemas]).toEqual(["local:1:sales"]);
    expect([...first.folders]).toEqual(["local:1:sales:tables", "local:1:sales:views", "local:1:sales:materialized"]);
    const all = initializeSource(emptyExpansion(), "local:1", catalog, { expandAll: true, connected: false });
    expect(all.sources.size).toBe(0);
    expect(all.schemas.size).toBe(3);
    expect(all.folders.size).toBe(15);
    expect([...all.tables]).toEqual([tableRowKey("local:1", "public", "t"), tableRowKey("local:1", "sales", "v")]);
  });

  it("expands and collapses everything", () => {
    const grouped = explorerSources([source("a", "x y"), source("b", "x z"), source("c", "w", "other")], null, null);
    const closed: ExpansionState = { ...emptyExpansion(), sources: new Set(["closed:server:h:5432"]) };
    const all = expandAll(closed, grouped, { a: catalog });
    expect([...all.sources]).toEqual(["a", "b", "c"]);
    expect([...all.databases]).toEqual(["a", "b", "c"]);
    expect(all.tables.size).toBe(2);
    const none = collapseAll({ ...all, selection: ["source:a"], initialized: new Set(["a"]) }, grouped);
    expect([...none.sources]).toEqual(["closed:server:h:5432"]);
    expect(none.databases.size + none.schemas.size + none.folders.size + none.tables.size).toBe(0);
    expect(none.selection).toEqual(["source:a"]);
    expect([...none.initialized]).toEqual(["a"]);
    const reopened = openConnectedGroup(none, explorerSources([source("a", "x y"), source("b", "x z")], { name: "x y", database: "x y" }, "a"), true);
    expect(reopened.sources.size).toBe(0);
  });

  it("toggles each kind of row in its own set", () => {
    const rows = buildExplorerRows({
      sources,
      catalogs: { "local:1": catalog },
      expansion: { ...emptyExpansion(), sources: new Set(["local:1"]), databases: new Set(["local:1"]), schemas: new Set(["local:1:public"]), folders: new Set(["local:1:public:tables"]), tables: new Set([tableRowKey("local:1", "public", "t")]) },
      options: DEFAULT_VIEW_OPTIONS,
      search: "",
      loadingSources: new Set(),
      loadingTables: new Set(),
      loadingSchemas: new Set(),
    });
    const row = (kind: ExplorerRow["kind"]) => rows.find((r) => r.kind === kind)!;
    let state = emptyExpansion();
    for (const kind of ["source", "database", "schema", "folder", "table"] as const) state = toggleRow(state, row(kind), true);
    expect([state.sources, state.databases, state.schemas, state.folders, state.tables].map((set) => [...set])).toEqual([
      ["local:1"], ["local:1"], ["local:1:public"], ["local:1:public:tables"], [tableRowKey("local:1", "public", "t")],
    ]);
    expect(toggleRow(state, row("column"), true)).toBe(state);
    expect(toggleRow(state, row("table"), false).tables.size).toBe(0);
  });
});

describe("explorer reveal", () => {
  const catalogs = { "local:1": catalog };
  it.each([
    ["a column", { table: "t", column: "c" }, columnRowKey("local:1", "public", "t", "c"), "local:1:public:tables", [tableRowKey("local:1", "public", "t")]],
    ["a view", { schema: "sales", table: "v" }, tableRowKey("local:1", "sales", "v"), "local:1:sales:views", []],
    ["a routine", { routine: { name: "f", arguments: "" } }, 'local:1:routine:["public","f",""]', "local:1:public:routines", []],
    ["a type", { schema: "sales", type: "mood" }, 'local:1:type:["sales","mood"]', "local:1:sales:types", []],
  ])("opens the way to %s", (_, fields, key, folder, tables) => {
    const request = { requestId: 1, sourceId: "local:1", schema: "public", ...fields };
    const result = reveal(emptyExpansion(), request, sources, catalogs, true)!;
    expect(result.key).toBe(key);
    expect(result.expansion.selection[0]).toBe(key);
    expect(result.expansion.selection.at(-1)).toBe("source:local:1");
    expect([...result.expansion.folders]).toEqual([folder]);
    expect([...result.expansion.tables]).toEqual(tables);
    const rows = buildExplorerRows({
      sources, catalogs, expansion: result.expansion, options: DEFAULT_VIEW_OPTIONS, search: "",
      loadingSources: new Set(), loadingTables: new Set(), loadingSchemas: new Set(),
    });
    expect(rows.some((row) => row.key === key)).toBe(true);
  });

  it.each([
    ["an unknown source", { sourceId: "nope" }],
    ["an unknown schema", { schema: "gone" }],
    ["an unknown table", { table: "x" }],
    ["an unknown column", { table: "t", column: "x" }],
    ["another overload", { routine: { name: "f", arguments: "int" } }],
    ["an unknown type", { type: "x" }],
  ])("ignores %s", (_, fields) => {
    expect(reveal(emptyExpansion(), { requestId: 1, sourceId: "local:1", schema: "public", ...fields }, sources, catalogs, true)).toBeNull();
  });

  it("opens a closed server group", () => {
    const grouped = explorerSources([source("a", "x"), source("b", "y")], null, null);
    const closed = { ...emptyExpansion(), sources: new Set(["closed:server:h:5432"]) };
    const result = reveal(closed, { requestId: 1, sourceId: "a", schema: "public", table: "t" }, grouped, { a: catalog }, true)!;
    expect([...result.expansion.sources]).toEqual(["a"]);
    expect(result.expansion.selection).toEqual([tableRowKey("a", "public", "t"), "source:a:schema:public:folder:tables", "source:a:schema:public", "source:a", "server:h:5432"]);
  });
});

describe("explorer catalog work", () => {
  const partial: SchemaInfo = { ...catalog, catalog: { complete: false, loadedTables: [], loadedSchemas: ["sales"], stale: false } };
  const open: ExpansionState = {
    ...emptyExpansion(),
    sources: new Set(["local:1", "local:2", "session"]),
    databases: new Set(["local:1", "local:2", "session"]),
    schemas: new Set(["local:1:public", "local:1:sales", "local:2:x"]),
    tables: new Set([tableRowKey("local:1", "public", "t"), tableRowKey("local:2", "public", "t")]),
  };

  it("reloads stale catalogs and asks for missing details", () => {
    const stale: SchemaInfo = { ...catalog, catalog: { complete: true, loadedTables: [], loadedSchemas: [], stale: true } };
    const all = explorerSources([source("local:1", "one"), source("local:2", "two")], { name: "s", database: "d" }, null);
    const work = pendingCatalogWork(all, { "local:1": partial, "local:2": stale, session: stale }, open, false);
    expect(work).toEqual([
      { kind: "details", sourceId: "local:1", request: { mode: "details", tables: [{ schema: "public", name: "t" }], schemas: ["public"] } },
      { kind: "reload", sourceId: "local:2" },
    ]);
    const closedDatabase = { ...open, databases: new Set<string>() };
    expect(pendingCatalogWork(all, { "local:1": partial }, closedDatabase, false)).toEqual([]);
  });

  it("marks the tables and schemas whose details load", () => {
    const loads = detailLoads({
      k: { sourceId: "local:1", request: { mode: "details", tables: [{ schema: "public", name: "t" }], schemas: ["sales"] } },
      s: { sourceId: "local:2", request: { mode: "summary" } },
    });
    expect([...loads.tables]).toEqual([tableRowKey("local:1", "public", "t")]);
    expect([...loads.schemas]).toEqual(["local:1:sales"]);
  });
});

describe("stored explorer state", () => {
  it("round-trips and survives bad text", () => {
    const storage = memoryStorage();
    const state = { ...emptyExpansion(), sources: new Set(["a", "closed:server:h:1"]), tables: new Set(["a:table:x"]), selection: ["k", "p"], scrollTop: 240 };
    saveTreeState(storage, "p1", state);
    const loaded = loadTreeState(storage, "p1");
    expect(serializeTreeState(loaded)).toBe(serializeTreeState(state));
    expect(loadTreeState(storage, "p2").scrollTop).toBe(0);
    for (const text of ["{", "[]", "null", '"x"']) expect(parseTreeState(text).sources.size).toBe(0);
    const odd = parseTreeState(JSON.stringify({
      sources: ["a", "a", 3, "x".repeat(MAX_STORED_KEY_LENGTH + 1), "x".repeat(MAX_STORED_KEY_LENGTH)],
      schemas: "nope",
      scrollTop: -5,
    }));
    expect([...odd.sources].map((key) => key.length)).toEqual([1, MAX_STORED_KEY_LENGTH]);
    expect(odd.schemas.size).toBe(0);
    expect(odd.scrollTop).toBe(0);
    saveTreeState(memoryStorage({}, true), "p1", state);
    expect(loadTreeState(memoryStorage({}, true), "p1").tables.size).toBe(0);
  });

  it("keeps view options per project, on unless stored off", () => {
    const storage = memoryStorage({ "sorvel.explorer.view.v1:p": '{"servers":false,"groups":0}' });
    expect(loadViewOptions(storage, "p")).toEqual({ groups: true, columnTypes: true, toolbar: true, servers: false });
    saveViewOptions(storage, "q", { ...DEFAULT_VIEW_OPTIONS, toolbar: false });
    expect(loadViewOptions(storage, "q").toolbar).toBe(false);
    expect(loadViewOptions(storage, "r")).toEqual(DEFAULT_VIEW_OPTIONS);
  });
});
