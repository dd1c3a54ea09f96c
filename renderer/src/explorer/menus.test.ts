import { describe, expect, it } from "vitest";
import type { MenuEntry } from "../ui/menuEntry";
import type { SchemaInfo } from "../sql/catalog";
import { explorerEffect, newObjectMenu, optionsMenu, rowMenu, type MenuContext } from "./menus";
import { buildExplorerRows, tableRowKey, type ExplorerRow } from "./rows";
import { explorerSources } from "./sources";
import { DEFAULT_VIEW_OPTIONS, emptyExpansion } from "./treeState";

const catalog: SchemaInfo = {
  schemas: ["app"],
  searchPath: ["app"],
  tables: [
    { schema: "app", name: "people", kind: "table", columns: [{ name: "id", dataType: "int", primaryKey: true }, { name: "name", dataType: "text" }, { name: "email", dataType: "text" }] },
    { schema: "app", name: "log", kind: "table", columns: [{ name: "line", dataType: "text" }] },
  ],
};

const rows = buildExplorerRows({
  sources: explorerSources([{ id: "s", config: { name: "Main", host: "h", port: 1, database: "db", user: "u" } }], { name: "live", database: "other" }, null),
  catalogs: { s: catalog, session: catalog },
  expansion: {
    ...emptyExpansion(),
    sources: new Set(["s", "session"]),
    databases: new Set(["s", "session"]),
    schemas: new Set(["s:app"]),
    folders: new Set(["s:app:tables"]),
    tables: new Set([tableRowKey("s", "app", "people")]),
  },
  options: DEFAULT_VIEW_OPTIONS,
  search: "",
  loadingSources: new Set(),
  loadingTables: new Set(),
  loadingSchemas: new Set(),
});
const row = (kind: ExplorerRow["kind"], label?: string, sourceId = "s") =>
  rows.find((entry) => entry.kind === kind && entry.sourceId === sourceId && (label === undefined || entry.label === label))!;
const context: MenuContext = { busy: false, restoreBlocked: false, connectedSourceId: "s", tableLoaded: true };

function flatten(entries: readonly MenuEntry[]): MenuEntry[] {
  return entries.flatMap((entry) => [entry, ...flatten(entry.children ?? [])]);
}
const ids = (entries: readonly MenuEntry[]) => flatten(entries).filter((entry) => !entry.separator).map((entry) => entry.id);
const find = (entries: readonly MenuEntry[], id: string) => flatten(entries).find((entry) => entry.id === id);

describe("explorer menus", () => {
  it("offers each kind of row its entries", () => {
    expect(rowMenu(row("table", "people"), context)?.entries.map((entry) => entry.label)).toEqual([
      "New", "Copy/Paste", "Back Up…", "Export DDL…", "Edit Data", "Modify Table…", "Refresh", "Refresh Selected Object", "Deactivate", "", "SQL Scripts",
    ]);
    expect(ids(rowMenu(row("source"), context)!.entries)).toEqual([
      "object.backup", "object.restore", "object.exportDdl", "object.compare", "source.properties", "source.newMenu", "source.query", "source.new",
      "source.clipboard", "object.reference", "source.duplicate", "tools.refreshSchema", "tools.disconnect", "source.rename",
    ]);
    expect(ids(rowMenu(row("schema"), context)!.entries)).toEqual([
      "object.backup", "object.exportDdl", "object.compare", "source.newMenu", "source.query", "schema.newTable", "schema.newView", "schema.newSchema",
      "source.clipboard", "object.reference", "tools.refreshSchema", "tools.disconnect",
    ]);
    expect(ids(rowMenu(row("folder"), { ...context, connectedSourceId: null })!.entries)).toEqual([
      "source.newMenu", "source.query", "schema.newTable", "schema.newView", "schema.newSchema", "tools.refreshSchema",
    ]);
    expect(rowMenu({ ...row("source"), kind: "server" }, context)).toBeNull();
  });

  it("enables entries by state", () => {
    const people = rowMenu(row("table", "people"), { ...context, tableLoaded: false })!.entries;
    expect(find(people, "table.scripts")?.disabled).toBe(true);
    const log = rowMenu(row("table", "log"), context)!.entries;
    expect([find(log, "table.updateScript")?.disabled, find(log, "table.deleteScript")?.disabled, find(log, "table.insertScript")?.disabled]).toEqual([true, true, false]);
    expect(find(rowMenu(row("database"), { ...context, restoreBlocked: true })!.entries, "object.restore")?.disabled).toBe(true);
    const session = rowMenu(row("source", undefined, "session"), { ...context, connectedSourceId: "session" })!.entries;
    expect(["source.properties", "source.duplicate", "source.rename"].map((id) => find(session, id)?.disabled)).toEqual([true, true, true]);
    const busy = rowMenu(row("table", "people"), { ...context, busy: true })!.entries;
    expect(flatten(busy).filter((entry) => !entry.children && !entry.separator).every((entry) => entry.disabled)).toBe(true);
    expect(newObjectMenu(false, false).map((entry) => entry.disabled)).toEqual([false, true, true, true, true]);
    expect(optionsMenu(DEFAULT_VIEW_OPTIONS, false, false).map((entry) => [entry.id, entry.checked])).toEqual([
      ["view.toolbar", true], ["view.servers", true], ["view.groups", true], ["view.types", true], ["view.search", false],
    ]);
  });
});

describe("explorer menu effects", () => {
  const people = row("table", "people");
  it("writes the scripts into a console on the row's source", () => {
    expect(explorerEffect("table.updateScript", people, null, catalog)).toEqual({
      kind: "query", sourceId: "s", sql: 'UPDATE "app"."people"\nSET "name" = DEFAULT,\n    "email" = DEFAULT\nWHERE "id" = NULL;\n',
    });
    expect(explorerEffect("table.query", people, null, catalog)).toMatchObject({ kind: "query", sql: 'SELECT *\nFROM "app"."people"\nLIMIT 100;\n' });
    expect(explorerEffect("table.deleteScript", row("table", "log"), null, catalog)).toEqual({ kind: "none" });
    expect(explorerEffect("schema.newTable", row("source"), null, catalog)).toMatchObject({ sql: expect.stringContaining('"app".new_table') });
    expect(explorerEffect("schema.newView", null, "s", undefined)).toMatchObject({ sql: expect.stringContaining('"public".new_view') });
  });

  it("routes tools, refreshes and the console's own source", () => {
    expect(explorerEffect("object.backup", people, null, catalog)).toEqual({ kind: "tool", tool: "backup", sourceId: "s", scope: { kind: "table", schema: "app", table: "people" } });
    expect(explorerEffect("object.exportDdl", row("schema"), null, catalog)).toMatchObject({ scope: { kind: "schema", schema: "app" } });
    expect(explorerEffect("object.compare", row("database"), null, catalog)).toMatchObject({ tool: "compare", scope: { kind: "database" } });
    expect(explorerEffect("tools.refreshSelected", people, null, catalog)).toEqual({ kind: "refreshObject", sourceId: "s", schema: "app", table: "people" });
    expect(explorerEffect("tools.refreshSelected", row("schema"), null, catalog)).toEqual({ kind: "refresh", sourceId: "s" });
    expect(explorerEffect("tools.refreshSchema", row("source", undefined, "session"), null, catalog)).toEqual({ kind: "command", id: "tools.refreshSchema" });
    expect(explorerEffect("tools.disconnect", row("source", undefined, "session"), null, catalog)).toEqual({ kind: "command", id: "tools.disconnect" });
    expect(explorerEffect("object.reference", row("column", "email"), null, catalog)).toEqual({ kind: "copy", text: '"app"."people"."email"' });
    expect(explorerEffect("view.types", null, null, undefined)).toEqual({ kind: "option", option: "columnTypes" });
    expect(explorerEffect("source.new", null, null, undefined)).toEqual({ kind: "command", id: "file.newConnection" });
    expect(explorerEffect("navigate.somewhere", null, null, undefined)).toEqual({ kind: "command", id: "navigate.somewhere" });
  });
});
