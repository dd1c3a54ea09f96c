import { describe, expect, it } from "vitest";
import type { ConnectionConfig, ImportedSource } from "./sourceRecords";
import { connectionTargetKey } from "./connectionTarget";
import type { PinnedResultRecipe, StatementResult } from "./queryResult";
import {
  activeTabView,
  coldResults,
  CONNECTION_DEFAULT_SCHEMA,
  keptPinnedRecipes,
  PREVIOUS_CONNECTION_EXPORT,
  PREVIOUS_CONNECTION_READ_ONLY,
  projectSnapshot,
  restoreTabResults,
  updateRecipeSpec,
  type SnapshotInput,
  type WorkspaceTab,
} from "./tabState";

const spec = { sql: "SELECT * FROM t", boundSql: "SELECT * FROM t", searchPath: "public", offset: 0, limit: 500, sort: [], filters: [] };

function recipe(id: string, extra: Partial<PinnedResultRecipe> = {}): PinnedResultRecipe {
  return { id, caption: `Caption ${id}`, sql: `SELECT '${id}'`, spec, ...extra };
}

function tabWithRecipes(ids: string[], hidden: number[] = []): WorkspaceTab {
  const recipes = ids.map((id) => recipe(id));
  return { id: "t1", name: "Query 1", sql: "SELECT 1;", savedSql: "SELECT 1;", pinnedResultRecipes: recipes, ...coldResults(recipes), hiddenResults: hidden };
}

function snapshotInput(tabs: WorkspaceTab[], extra: Partial<SnapshotInput> = {}): SnapshotInput {
  return {
    profiles: [], tabs, active: tabs[0] ?? null, serviceOutput: false, statementIndex: 0, resultSelections: {},
    databaseSessions: new Map(), history: [], sidebarWidth: 290, schemaCache: {}, ...extra,
  };
}

const statement = (extra: Partial<StatementResult> = {}): StatementResult => ({
  command: "SELECT", columns: [{ name: "id", dataTypeId: 23 }, { name: "name", dataTypeId: 25 }], rows: [["1", "a"]], rowCount: 1, truncated: false,
  ...extra,
});

describe("cold results and kept recipes", () => {
  it("shows one placeholder per recipe and saves only the shown pinned ones", () => {
    const tab = tabWithRecipes(["r1", "r2", "r3"], [1]);
    expect(tab.result?.statements).toHaveLength(3);
    expect(tab.resultIds).toEqual({ 0: "local:r1", 1: "local:r2", 2: "local:r3" });
    expect(tab.pinnedResults).toEqual([0, 1, 2]);
    expect(keptPinnedRecipes(tab).map((entry) => entry.id)).toEqual(["r1", "r3"]);
    const restored = restoreTabResults(tab, false);
    expect(restored.tab.result?.statements).toHaveLength(2);
    expect(restored.tab.coldResultRecipes).toEqual(["r1", "r3"]);
    expect(coldResults([]).result).toBeNull();
  });

  it("writes a page's position, sort and filters into the recipe by column name", () => {
    const tab = tabWithRecipes(["r1"]);
    const page = {
      token: "x", offset: 500, limit: 100, totalRows: 900, hasNext: true,
      sort: [{ column: 1, direction: "desc" as const }, { column: 7, direction: "asc" as const }],
      filters: [{ column: 0, operator: "gt" as const, value: "3" }],
    };
    const [updated] = updateRecipeSpec(tab, 0, statement({ page }));
    expect(updated.spec).toMatchObject({ offset: 500, limit: 100, sort: [{ column: "name", direction: "desc" }], filters: [{ column: "id", operator: "gt", value: "3" }] });
    expect(updateRecipeSpec(tab, 0, statement())).toEqual(tab.pinnedResultRecipes);
  });
});

describe("restoring a tab", () => {
  it("keeps the rows of a previous connection on screen but offers no editing, paging or export", () => {
    const edit = { token: "e", resultId: "r", schema: "public", table: "t", columns: [] };
    const tab: WorkspaceTab = {
      ...tabWithRecipes([]),
      result: { statements: [statement({ edit, page: undefined, exportToken: "x" })], durationMs: 3, notices: [] },
      resultIds: { 0: "native" },
      error: { message: "old" },
    };
    const { tab: restored, nextSelection } = restoreTabResults(tab, true);
    const [shown] = restored.result!.statements;
    expect(shown.rows).toEqual([["1", "a"]]);
    expect(shown.edit).toBeUndefined();
    expect(shown.exportToken).toBeUndefined();
    expect(shown.exportUnavailableReason).toBe(PREVIOUS_CONNECTION_EXPORT);
    expect(shown.readOnlyReason).toBe(PREVIOUS_CONNECTION_READ_ONLY);
    expect(restored.resultIds![0]).toMatch(/^local:/);
    expect(restored.error).toBeNull();
    expect(nextSelection).toBeUndefined();
  });

  it.each([
    ["the selected recipe", { output: false, index: 2 }, { output: false, index: 1 }],
    ["the output log", { output: true, index: 0 }, { output: true, index: 0 }],
    ["a hidden recipe (first instead)", { output: false, index: 1 }, { output: false, index: 0 }],
    ["nothing given", undefined, { output: false, index: 0 }],
  ])("selects %s", (_name, given, expected) => {
    expect(restoreTabResults(tabWithRecipes(["r1", "r2", "r3"], [1]), false, given).nextSelection).toEqual(expected);
  });
});

describe("project snapshot", () => {
  it("saves the output log as null, and the selected kept recipe by id", () => {
    const tab = tabWithRecipes(["r1", "r2"]);
    const output = projectSnapshot(snapshotInput([tab], { serviceOutput: true }));
    expect(output.tabs[0].selectedPinnedResultId).toBeNull();
    const second = projectSnapshot(snapshotInput([tab], { statementIndex: 1 }));
    expect(second.tabs[0].selectedPinnedResultId).toBe("r2");
    expect(second.tabs[0].pinnedResultRecipes!.map((entry) => entry.id)).toEqual(["r1", "r2"]);
  });

  it("leaves definition tabs out and names the first console tab active instead", () => {
    const definition: WorkspaceTab = { id: "def", name: "t", sql: "", savedSql: "", definition: { schema: "public" } };
    const consoleTab = tabWithRecipes([]);
    const snapshot = projectSnapshot(snapshotInput([definition, consoleTab], { active: definition }));
    expect(snapshot.tabs.map((tab) => tab.id)).toEqual(["t1"]);
    expect(snapshot.activeTabId).toBe("t1");
    expect(projectSnapshot(snapshotInput([])).activeTabId).toBe("");
  });

  it("saves a draft of an inactive tab's session as recovered edits with that result's SQL", () => {
    const edit = { token: "tok", resultId: "res", schema: "public", table: "t", columns: [] };
    const inactive: WorkspaceTab = {
      id: "t2", name: "Query 2", sql: "SELECT * FROM t; SELECT 2;", savedSql: "", databaseSessionId: "s2",
      result: { statements: [statement({ edit })], durationMs: 1, notices: [] }, resultSqls: { 0: "SELECT * FROM t" },
    };
    const sessions = new Map([["s2", { transaction: { state: "transaction" }, drafts: { current: new Map([["tok", "draft"]]) } }]]);
    const snapshot = projectSnapshot(
      snapshotInput([tabWithRecipes([]), inactive], {
        databaseSessions: sessions,
        recoverEdits: (_statement, draft, sql) => ({ id: `${draft}`, sql, schema: "public", table: "t", columns: [], originals: {}, changes: [] }),
      }),
    );
    expect(snapshot.tabs[1].recoveredEdits).toEqual([{ id: "draft", sql: "SELECT * FROM t", schema: "public", table: "t", columns: [], originals: {}, changes: [] }]);
    expect(snapshot.tabs[1].transactionInterrupted).toBe(true);
    expect(snapshot.tabs[0].transactionInterrupted).toBe(false);
  });
});

describe("active tab view", () => {
  const config = (extra: Partial<ConnectionConfig> = {}): ConnectionConfig => ({
    name: "db", host: "localhost", port: 5432, database: "app", user: "me", password: "", tls: "prefer", ...extra,
  });
  const view = (tab: Partial<WorkspaceTab>, profiles: ImportedSource[], extra = {}) => {
    const active: WorkspaceTab = { id: "t", name: "Query 1", sql: "", savedSql: "", ...tab };
    return activeTabView({
      ...snapshotInput([active]), profiles, profileId: null, connection: null, metadata: null, currentSessionConfig: null, rightPanel: null,
      ...extra,
    });
  };

  it.each([
    ["its schema name", { schemaName: "sales" }, config({ searchPath: " audit " }), "sales"],
    ["the trimmed search path", {}, config({ searchPath: "  audit, public " }), "audit, public"],
    ["the connection default", {}, config(), CONNECTION_DEFAULT_SCHEMA],
  ])("labels the schema with %s", (_name, tab, sourceConfig, label) => {
    expect(view({ ...tab, dataSourceId: "s" }, [{ id: "s", config: sourceConfig }]).schemaTargetLabel).toBe(label);
  });

  it("offers a cached catalog only while its target matches the source's settings", () => {
    const source = { id: "s", config: config() };
    const schema = { schemas: ["public"], tables: [], searchPath: ["public"] };
    const cache = { s: { target: connectionTargetKey(config()), schema } };
    expect(view({ dataSourceId: "s" }, [source], { schemaCache: cache }).selectedMetadata).toEqual(schema);
    const moved = { id: "s", config: config({ port: 5433 }) };
    expect(view({ dataSourceId: "s" }, [moved], { schemaCache: cache }).selectedMetadata).toBeNull();
    expect(view({ dataSourceId: "s" }, [source], { schemaCache: { s: { target: "not json", schema } } }).sourceMetadata).toEqual({});
  });

  it("keeps the selected catalog the same object across edits of the tab, and a new one when its search path or catalog changes", () => {
    const source = { id: "s", config: config() };
    const schema = { schemas: ["public", "sales"], tables: [], searchPath: ["public"] };
    const cache = { s: { target: connectionTargetKey(config()), schema } };
    const shown = (tab: Partial<WorkspaceTab>, schemaCache: Record<string, { target: string; schema: object }> = cache) =>
      view({ dataSourceId: "s", ...tab }, [source], { schemaCache }).selectedMetadata;
    const first = shown({ sql: "select 1", schemaName: "sales" });
    expect(first).toEqual({ ...schema, searchPath: ["sales"] });
    expect(shown({ sql: "select 12", schemaName: "sales" })).toBe(first);
    expect(shown({ sql: "select 12" })).toEqual(schema);
    const other = shown({ sql: "select 12", schemaName: "public" });
    expect(other).toEqual({ ...schema, searchPath: ["public"] });
    expect(other).not.toBe(first);
    const reloaded = { ...schema, tables: [{ schema: "sales", name: "orders", kind: "table", columns: [] }] };
    const fresh = shown({ sql: "select 12", schemaName: "public" }, { s: { target: connectionTargetKey(config()), schema: reloaded } });
    expect(fresh).toEqual({ ...reloaded, searchPath: ["public"] });
  });
});
